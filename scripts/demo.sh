#!/usr/bin/env bash
# The demo: installs what is missing, builds the program alone (no test
# programs) into build-demo/, starts a throwaway MariaDB server with two
# sample tables, unloads them in several forms, shows a few lines of every
# file made and leaves the files in a folder named at the end. The server
# stops at the end; the files stay.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
echo "== building rowdrain alone into $top/build-demo"
cmake -S "$top" -B "$top/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWDRAIN_TESTS=OFF >/dev/null
cmake --build "$top/build-demo" --target rowdrain -j "$(nproc)" >/dev/null
rd="$top/build-demo/rowdrain"

work=$(mktemp -d /tmp/rowdrain-demo-server-XXXXXX)
trap '"$top/scripts/testserver.sh" stop "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
logon=$("$top/scripts/testserver.sh" start "$work/server")
source "$work/server/server.env"
out=$(mktemp -d /tmp/rowdrain-demo-XXXXXX)

mariadb --no-defaults -uroot --socket="$SOCKET" <<'SQL'
CREATE DATABASE demo CHARACTER SET utf8mb4;
CREATE TABLE demo.emp (id INT PRIMARY KEY, name VARCHAR(40), salary DECIMAL(10,2),
                       hired DATETIME, photo VARBINARY(16));
INSERT INTO demo.emp VALUES
  (1, 'Ada Lovelace', 5200.00, '2020-01-02 03:04:05', X'89504e470d0a1a0a'),
  (2, 'O''Brien, "Pat"', 4100.50, '2021-06-30 12:00:00', NULL),
  (3, 'José Müller', 3900.00, '2022-11-11 11:11:11', X'00ff');
CREATE TABLE demo.events (id INT PRIMARY KEY, kind VARCHAR(12), at DATETIME, amount DECIMAL(12,2));
INSERT INTO demo.events
  SELECT seq, ELT(1 + seq % 4, 'order', 'refund', 'login', 'logout'),
         TIMESTAMP('2024-01-01') + INTERVAL seq * 37 SECOND, (seq * 7919) % 100000 / 100
  FROM demo.seq_1_to_300000;
ANALYZE TABLE demo.events;
SQL

user="user=root@127.0.0.1:$PORT:demo"
say() { printf '\n== %s\n' "$*"; }
# The lines of a log after the start line that every unload writes first
# ("0 rows exported" before the first row arrives).
progress() { sed '/^ *0 rows exported/d' "$1"; }
# head ends its input early; the writer's broken pipe is no failure here.
first() { head -n "$1"; cat >/dev/null; }
show() {  # a few lines of a file, unpacked when compressed
  local f=$1 n=${2:-4}
  printf -- '-- %s (%s bytes)\n' "$(basename "$f")" "$(stat -c %s "$f")"
  case "$f" in
    *.gz) zcat "$f" | first "$n" ;;
    *.zst) zstdcat "$f" | first "$n" ;;
    *.log) progress "$f" | first "$n" ;;
    *.ctl) grep -v '^--' "$f" | first 12 ;;
    *) first "$n" <"$f" ;;
  esac
}

say "the sample tables on $logon"
mariadb --no-defaults -uroot --socket="$SOCKET" -t -e \
  'SELECT id, name, salary, hired, HEX(photo) AS photo FROM demo.emp; SELECT COUNT(*) AS events FROM demo.events'
echo
echo "charset= is the character set the server converts the text into; utf8mb4 keeps \"José Müller\" whole (the default, gbk, is for Chinese text)."

cd "$out"   # a bare table name also writes its SQL*Loader control file here

say "rowdrain $user charset=utf8mb4 query=emp text=CSV binary=hex file=emp.csv log=emp.log"
echo "   (binary=hex writes the VARBINARY photo as hexadecimal digits)"
"$rd" "$user" charset=utf8mb4 query=emp text=CSV binary=hex file=emp.csv log=emp.log
echo "emp.log:"
progress emp.log

say "the same rows as MySQL INSERT statements (text=MYSQLINS table=emp file=emp.sql)"
"$rd" "$user" charset=utf8mb4 "query=select * from emp" text=MYSQLINS table=emp file=emp.sql \
  log=emp_sql.log
echo "emp_sql.log:"
progress emp_sql.log

say "300000 events in MySQL tab text, zstd-compressed by the suffix .zst, cut into pieces of"
echo "   120000 rows (rows=120000 batch=yes file=events_%b.txt.zst), messages into events.log"
"$rd" "$user" charset=utf8mb4 query=events text=MYSQL rows=120000 batch=yes \
  file=events_%b.txt.zst log=events.log
echo "events.log:"
progress events.log

say "the same table split on its key into 4 ranges, one worker each (split=events splitkey=id degree=4)"
"$rd" "$user" charset=utf8mb4 split=events splitkey=id degree=4 file=events_part%p.txt.gz \
  log=split_%p.log
for f in split_*.log; do
  echo "$f:"
  progress "$f"
done

say "the files made, a few lines of each"
for f in "$out"/*; do
  show "$f"
  echo
done

echo "== the files are in $out"
