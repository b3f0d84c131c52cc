#!/usr/bin/env bash
# Builds rowdrain into build/ (and, with --sanitize, an ASan+UBSan build into
# build-asan/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j "$jobs"
if [ "${1:-}" = "--sanitize" ]; then
  cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DROWDRAIN_SANITIZE=ON >/dev/null
  cmake --build "$top/build-asan" -j "$jobs"
fi
