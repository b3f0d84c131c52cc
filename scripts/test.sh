#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the normal and the
# sanitizer build, starts three private MariaDB servers (source, target, and
# one with TLS), runs every test against both builds and stops the servers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" --sanitize

work=$(mktemp -d /tmp/rowdrain-servers-XXXXXX)
cleanup() {
  "$top/scripts/testserver.sh" stop "$work/s1" || true
  "$top/scripts/testserver.sh" stop "$work/s2" || true
  "$top/scripts/testserver.sh" stop "$work/tls" || true
  rm -rf "$work"
}
trap cleanup EXIT
"$top/scripts/testserver.sh" start "$work/s1" >/dev/null
"$top/scripts/testserver.sh" start "$work/s2" >/dev/null
"$top/scripts/testserver.sh" start "$work/tls" --tls >/dev/null
export ROWDRAIN_TEST_SERVER_DIR="$work/s1"
export ROWDRAIN_TEST_SERVER2_DIR="$work/s2"
export ROWDRAIN_TEST_TLS_SERVER_DIR="$work/tls"

jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
echo "== tests, normal build"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"
echo "== tests, ASan+UBSan build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs"
if [ -x "$top/scripts/fuzz.sh" ]; then
  echo "== short fuzzing runs"
  "$top/scripts/fuzz.sh" --short
fi
echo "== all tests passed"
