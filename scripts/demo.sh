#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts a throwaway MariaDB
# server with a small sample table, runs rowdrain on it, shows the result and
# stops the server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"

work=$(mktemp -d /tmp/rowdrain-demo-XXXXXX)
trap '"$top/scripts/testserver.sh" stop "$work/server" || true; rm -rf "$work"' EXIT
logon=$("$top/scripts/testserver.sh" start "$work/server")
source "$work/server/server.env"

mariadb --no-defaults -uroot --socket="$SOCKET" <<'SQL'
CREATE DATABASE demo CHARACTER SET utf8mb4;
CREATE TABLE demo.emp (id INT PRIMARY KEY, name VARCHAR(40), salary DECIMAL(10,2), hired DATETIME);
INSERT INTO demo.emp VALUES
  (1, 'Ada Lovelace', 5200.00, '2020-01-02 03:04:05'),
  (2, 'O''Brien, "Pat"', 4100.50, '2021-06-30 12:00:00'),
  (3, NULL, 3900.00, '2022-11-11 11:11:11');
SQL

echo "== the sample table: demo.emp on $logon"
mariadb --no-defaults -uroot --socket="$SOCKET" -t -e 'SELECT * FROM demo.emp'
echo
out="$work/out"
mkdir -p "$out"
cd "$out"   # a bare table name also writes its SQL*Loader control file here
echo "== rowdrain user=root@127.0.0.1:$PORT:demo charset=utf8mb4 query=emp text=CSV file=$out/emp.csv"
"$top/build/rowdrain" "user=root@127.0.0.1:$PORT:demo" charset=utf8mb4 query=emp text=CSV "file=$out/emp.csv"
echo "== $out/emp.csv"
cat "$out/emp.csv"
echo
echo "== the same rows as MySQL INSERT statements (text=MYSQLINS, to standard output)"
"$top/build/rowdrain" "user=root@127.0.0.1:$PORT:demo" charset=utf8mb4 query=emp text=MYSQLINS
echo
echo "== a gzip-compressed unload in MySQL tab text (text=MYSQL file=$out/emp.txt.gz)"
"$top/build/rowdrain" "user=root@127.0.0.1:$PORT:demo" "query=select * from emp" text=MYSQL "file=$out/emp.txt.gz"
zcat "$out/emp.txt.gz"
echo
echo "== the SQL*Loader control file written beside it ($out/emp_sqlldr.ctl)"
cat "$out/emp_sqlldr.ctl"
