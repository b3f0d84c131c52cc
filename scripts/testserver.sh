#!/usr/bin/env bash
# Starts and stops a private, throwaway MariaDB server for tests, demos and
# benchmarks: a fresh data directory under a folder of the caller's, mariadbd
# running as root on a unix socket and a free loopback port, stopped by its pid.
#
#   testserver.sh start DIR [--binlog] [--server-id N] [--address A] [--port P]
#                             start a server whose files live in DIR; writes
#                             DIR/server.env (SOCKET, PORT, PIDFILE, LOGON, ...)
#                             and prints the log-on string for rowdrain;
#                             with --binlog it writes a binary log (with GTIDs);
#                             --address binds another loopback address than
#                             127.0.0.1, --port takes that port (no search)
#   testserver.sh start DIR --tls
#                             the same with TLS: a throwaway CA, a server
#                             certificate for localhost/127.0.0.1 (not ::1), a client
#                             certificate and a second CA that signed none of
#                             them; accounts REQUIRE SSL and REQUIRE X509; also
#                             listens on ::1 where the machine has it
#   testserver.sh start-replicas DIR [--delay S]
#                             a primary (DIR/primary, 127.0.0.1, binary log)
#                             and two replicas (DIR/replica1 on 127.0.0.2,
#                             DIR/replica2 on 127.0.0.3, delayed by S seconds,
#                             default 1), all on one port, replicating by GTID;
#                             writes DIR/replicas.env (PORT, HOSTS, the dirs)
#   testserver.sh stop DIR    stop the server started in DIR (or the three
#                             of start-replicas)
#
# Several servers can run side by side, each in its own DIR.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR [--binlog] [--tls] [--server-id N] [--address A] [--port P]" >&2
  echo "       $0 start-replicas DIR [--delay S] | stop DIR" >&2
  exit 2
}
[ $# -ge 2 ] || usage
cmd=$1
binlog=(--skip-log-bin)
tls=0
serverid=1
address=127.0.0.1
fixedport=
delay=1
wantbinlog=0
dirarg=$2
shift 2
while [ $# -gt 0 ]; do
  case $1 in
    --binlog) wantbinlog=1; shift ;;
    --tls) tls=1; shift ;;
    --server-id) [ $# -ge 2 ] || usage; serverid=$2; shift 2 ;;
    --address) [ $# -ge 2 ] || usage; address=$2; shift 2 ;;
    --port) [ $# -ge 2 ] || usage; fixedport=$2; shift 2 ;;
    --delay) [ $# -ge 2 ] || usage; delay=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ $serverid =~ ^[0-9]+$ && $delay =~ ^[0-9]+$ && $address =~ ^127\.[0-9.]+$ ]] || usage
[ -z "$fixedport" ] || [[ $fixedport =~ ^[0-9]+$ ]] || usage
if [ "$wantbinlog" = 1 ]; then
  binlog=(--log-bin=binlog --binlog-format=ROW)
fi
dir=$(mkdir -p "$dirarg" && cd "$dirarg" && pwd)

# The certificates of a TLS server, in DIR/tls: ca.pem signed server.pem
# (localhost, 127.0.0.1; not ::1, for the host name check) and client.pem;
# other-ca.pem signed nothing.
make_certs() {
  local t="$dir/tls"
  rm -rf "$t"; mkdir -p "$t"
  (
    cd "$t"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=rowdrain test CA" \
      -keyout ca-key.pem -out ca.pem
    openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=rowdrain other CA" \
      -keyout other-ca-key.pem -out other-ca.pem
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server-key.pem -out server.csr
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3 \
      -extfile server.ext -out server.pem
    openssl req -newkey rsa:2048 -nodes -subj "/CN=rowdrain client" -keyout client-key.pem \
      -out client.csr
    openssl x509 -req -in client.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3 \
      -out client.pem
    # An empty revocation list of the CA, for the crl keyword.
    printf '[ca]\ndefault_ca=c\n[c]\ndatabase=index.txt\ndefault_md=sha256\ndefault_crl_days=3\n' \
      >crl.cnf
    : >index.txt
    openssl ca -config crl.cnf -gencrl -keyfile ca-key.pem -cert ca.pem -out crl.pem
    chmod 600 ./*-key.pem
  ) >"$dir/tls.log" 2>&1 || { cat "$dir/tls.log" >&2; exit 1; }
}

# 1 when the machine has IPv6 loopback to listen on.
has_ipv6_loopback() {
  [ -r /proc/net/if_inet6 ] && grep -q '^00000000000000000000000000000001 ' /proc/net/if_inet6
}

# A port below the kernel's range of ephemeral ports, so that no client
# connection of the machine can hold it by chance; nobody listening on it.
# With addresses given, the port must be free on each of them.
find_port() {
  local low=32768 p a busy
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 11000 ] || low=60000
  for p in $(shuf -i 10000-$((low - 1)) -n 200); do
    busy=0
    for a in "${@:-$address}"; do
      if (exec 3<>"/dev/tcp/$a/$p") 2>/dev/null; then busy=1; fi
    done
    if [ "$busy" = 0 ]; then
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
  local sock="$dir/mysqld.sock" port pid i attempt bind=$address host6=""
  local tlsargs=()
  if [ "$tls" = 1 ]; then
    make_certs
    tlsargs=(--ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem"
             --ssl-key="$dir/tls/server-key.pem")
    if has_ipv6_loopback; then bind=$address,::1; host6="::1"; fi
  fi
  # Another server starting at the same moment may take the port first:
  # then the next attempt takes another one.
  for attempt in 1 2 3 4 5; do
    if [ -n "$fixedport" ]; then port=$fixedport; else port=$(find_port); fi
    : >"$dir/error.log"
    mariadbd --no-defaults --user=root --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --socket="$sock" --port="$port" --bind-address="$bind" --server-id="$serverid" \
      "${tlsargs[@]}" \
      --pid-file="$dir/server.pid" --log-error="$dir/error.log" \
      "${binlog[@]}" --local-infile=1 --secure-file-priv="" \
      --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=0 \
      --innodb-doublewrite=0 --max-allowed-packet=256M \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      >/dev/null 2>&1 &
    pid=$!
    for i in $(seq 1 300); do
      if mariadb --no-defaults -uroot --socket="$sock" -e 'select 1' >/dev/null 2>&1; then
        [ "$tls" = 1 ] && add_tls_accounts "$sock"
        cat >"$dir/server.env" <<ENV
SOCKET=$sock
PORT=$port
PIDFILE=$dir/server.pid
HOST=$address
LOGON=root@$address:$port
SOCKLOGON=root@::mysql:$sock
ENV
        if [ "$tls" = 1 ]; then
          cat >>"$dir/server.env" <<ENV
TLS=1
CA=$dir/tls/ca.pem
OTHERCA=$dir/tls/other-ca.pem
CERT=$dir/tls/client.pem
KEY=$dir/tls/client-key.pem
CRL=$dir/tls/crl.pem
HOST6=$host6
TLSUSER=tlsuser
TLSPASS=tls-Pass1
X509USER=x509user
X509PASS=x509-Pass1
ENV
        fi
        echo "root@$address:$port"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && break
    [ -z "$fixedport" ] || break
    grep -q "Address already in use" "$dir/error.log" || break
  done
  echo "mariadbd did not start; see $dir/error.log" >&2
  tail -20 "$dir/error.log" >&2 || true
  exit 1
}

# The three servers of start-replicas: each started by this script with its
# own address and the same port; the replicas follow the primary by GTID
# (slave_pos), the second one MASTER_DELAY seconds behind.
start_replicas() {
  local port attempt sql
  for attempt in 1 2 3 4 5; do
    port=$(find_port 127.0.0.1 127.0.0.2 127.0.0.3)
    if "$0" start "$dir/primary" --binlog --server-id 1 --address 127.0.0.1 --port "$port" \
        >/dev/null 2>"$dir/start.log"; then
      break
    fi
    port=
  done
  [ -n "$port" ] || { cat "$dir/start.log" >&2; exit 1; }
  "$0" start "$dir/replica1" --server-id 2 --address 127.0.0.2 --port "$port" >/dev/null
  "$0" start "$dir/replica2" --server-id 3 --address 127.0.0.3 --port "$port" >/dev/null
  local client=(mariadb --no-defaults -uroot)
  "${client[@]}" --socket="$dir/primary/mysqld.sock" -e \
    "CREATE USER repl@'%' IDENTIFIED BY 'repl'; GRANT REPLICATION SLAVE ON *.* TO repl@'%'"
  local r d
  for r in 1 2; do
    d=0; [ "$r" = 2 ] && d=$delay
    sql="CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=$port, MASTER_USER='repl',"
    sql+=" MASTER_PASSWORD='repl', MASTER_USE_GTID=slave_pos, MASTER_DELAY=$d; START SLAVE"
    "${client[@]}" --socket="$dir/replica$r/mysqld.sock" -e "$sql"
  done
  cat >"$dir/replicas.env" <<ENV
PORT=$port
HOSTS=127.0.0.1,127.0.0.2,127.0.0.3
PRIMARY=$dir/primary
REPLICA1=$dir/replica1
REPLICA2=$dir/replica2
DELAY=$delay
ENV
  echo "root@127.0.0.1,127.0.0.2,127.0.0.3:$port"
}

# tlsuser logs on only over TLS, x509user only with a client certificate of
# the CA; both may do everything, as the tests create and drop tables.
add_tls_accounts() {
  mariadb --no-defaults -uroot --socket="$1" <<'SQL'
CREATE USER 'tlsuser'@'%' IDENTIFIED BY 'tls-Pass1' REQUIRE SSL;
GRANT ALL ON *.* TO 'tlsuser'@'%';
CREATE USER 'x509user'@'%' IDENTIFIED BY 'x509-Pass1' REQUIRE X509;
GRANT ALL ON *.* TO 'x509user'@'%';
SQL
}

stop() {
  if [ -f "$dir/replicas.env" ]; then
    local d
    for d in replica2 replica1 primary; do "$0" stop "$dir/$d"; done
    rm -f "$dir/replicas.env"
    return 0
  fi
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
  start-replicas) start_replicas ;;
  stop) stop ;;
  *) usage ;;
esac
