#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Runs apt-get only when something is missing.
set -euo pipefail
packages=(build-essential cmake pkg-config libgtest-dev libmariadb-dev zlib1g-dev
          libjemalloc-dev mariadb-server mariadb-client clang libclang-rt-14-dev
          clang-format gzip pigz openssl python3 procps util-linux libzstd-dev zstd tmux
          man-db groff)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
fi
