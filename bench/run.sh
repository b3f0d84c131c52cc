#!/usr/bin/env bash
# Runs the benchmark on a fresh Debian machine: installs what is missing
# (the build's packages and, for the chart, python3-matplotlib), builds
# rowdrain and runs bench/bench.py with the arguments given (--rows, --rounds,
# --cases, --scaling, --fixed-rounds, --text-rows; --help lists them).
# Results land in bench/results/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
if ! dpkg-query -W -f='${Status}' python3-matplotlib 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y python3-matplotlib
fi
"$top/scripts/build.sh"
# Debian's python3, which has the matplotlib just installed.
exec /usr/bin/python3 "$top/bench/bench.py" "$@"
