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
source "$work/server.env" 2>/dev/null || source "$work/server/server.env"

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
echo "== rowdrain (no arguments): its usage text"
"$top/build/rowdrain" || true
