#!/usr/bin/env bash
# Starts and stops a private, throwaway MariaDB server for tests, demos and
# benchmarks: a fresh data directory under a folder of the caller's, mariadbd
# running as root on a unix socket and a free loopback port, stopped by its pid.
#
#   testserver.sh start DIR [--binlog]
#                             start a server whose files live in DIR; writes
#                             DIR/server.env (SOCKET, PORT, PIDFILE, LOGON, ...)
#                             and prints the log-on string for rowdrain;
#                             with --binlog it writes a binary log (with GTIDs)
#   testserver.sh stop DIR    stop the server started in DIR
#
# Several servers can run side by side, each in its own DIR.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR [--binlog]" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
cmd=$1
binlog=(--skip-log-bin)
if [ $# -eq 3 ]; then
  [ "$3" = "--binlog" ] || usage
  binlog=(--log-bin=binlog --server-id=1 --binlog-format=ROW)
fi
dir=$(mkdir -p "$2" && cd "$2" && pwd)

# A port below the kernel's range of ephemeral ports, so that no client
# connection of the machine can hold it by chance; nobody listening on it.
find_port() {
  local low=32768 p
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 11000 ] || low=60000
  for p in $(shuf -i 10000-$((low - 1)) -n 200); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"; return 0
    fi
  done
  echo "no free port found" >&2; return 1
}

start() {
  if [ -f "$dir/server.pid" ] && kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
    echo "a server is already running in $dir" >&2; exit 1
  fi
  rm -rf "$dir/data"
  mkdir -p "$dir/data" "$dir/tmp"
  # Its own temporary folder: installs running side by side share no files.
  mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user=root \
    --auth-root-authentication-method=normal --skip-test-db \
    >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
  local sock="$dir/mysqld.sock" port pid i attempt
  # Another server starting at the same moment may take the port first:
  # then the next attempt takes another one.
  for attempt in 1 2 3 4 5; do
    port=$(find_port)
    : >"$dir/error.log"
    mariadbd --no-defaults --user=root --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --socket="$sock" --port="$port" --bind-address=127.0.0.1 \
      --pid-file="$dir/server.pid" --log-error="$dir/error.log" \
      "${binlog[@]}" --local-infile=1 --secure-file-priv="" \
      --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=0 \
      --innodb-doublewrite=0 --max-allowed-packet=256M \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      >/dev/null 2>&1 &
    pid=$!
    for i in $(seq 1 300); do
      if mariadb --no-defaults -uroot --socket="$sock" -e 'select 1' >/dev/null 2>&1; then
        cat >"$dir/server.env" <<ENV
SOCKET=$sock
PORT=$port
PIDFILE=$dir/server.pid
HOST=127.0.0.1
LOGON=root@127.0.0.1:$port
SOCKLOGON=root@::mysql:$sock
ENV
        echo "root@127.0.0.1:$port"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && break
    grep -q "Address already in use" "$dir/error.log" || break
  done
  echo "mariadbd did not start; see $dir/error.log" >&2
  tail -20 "$dir/error.log" >&2 || true
  exit 1
}

stop() {
  [ -f "$dir/server.pid" ] || return 0
  local pid; pid=$(cat "$dir/server.pid")
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$dir/server.pid"; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/server.pid"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
