#!/usr/bin/env bash
# Creates the key file of the enciphered log-on string form: two lines of 48
# random hexadecimal digits (tarndeskey1, then tarndeskey2), mode 0600.
# Usage: scripts/make-keyfile.sh [PATH]   (default /etc/rowdrain/keys)
# An existing file is never replaced: log-on strings enciphered under its
# keys could not be deciphered any more.
set -euo pipefail
path=${1:-/etc/rowdrain/keys}
if [ -e "$path" ]; then
  echo "$path exists; remove it first if its keys are really to be replaced" >&2
  exit 1
fi
umask 077
mkdir -p "$(dirname "$path")"
key() { od -An -v -tx1 -N24 /dev/urandom | tr -d ' \n'; }
k1=$(key)
k2=$(key)
if [ ${#k1} -ne 48 ] || [ ${#k2} -ne 48 ]; then
  echo "cannot read random bytes from /dev/urandom" >&2
  exit 1
fi
tmp=$(mktemp "$path.XXXXXX")
trap 'rm -f "$tmp"' EXIT
printf '%s\n%s\n' "$k1" "$k2" >"$tmp"
chmod 600 "$tmp"
# ln fails when the path appeared meanwhile, where mv would replace it.
ln "$tmp" "$path"
echo "key file $path written (mode 0600)"
