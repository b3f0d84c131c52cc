#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, ASan and UBSan into
# build-fuzz/ and runs each one on its seed corpus (tests/fuzz/corpus/NAME).
#
#   fuzz.sh --short        a few seconds per target (part of scripts/test.sh)
#   fuzz.sh --long         ten minutes per target
#   fuzz.sh SECONDS [NAME] that long per target, or for the one target NAME
#
# New inputs that the fuzzer finds are kept in build-fuzz/corpus/NAME; an input
# that breaks a property or crashes is saved in build-fuzz/artifacts/ and the
# script ends with status 1. Rerun one with: build-fuzz/tests/fuzz/NAME_fuzz FILE
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=4
only=""
case "${1:---short}" in
  --short) seconds=4 ;;
  --long) seconds=600 ;;
  ''|*[!0-9]*) echo "usage: $0 --short | --long | SECONDS [NAME]" >&2; exit 2 ;;
  *) seconds=$1; only=${2:-} ;;
esac

build="$top/build-fuzz"
cmake -S "$top" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWDRAIN_FUZZ=ON -DROWDRAIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { tail -40 "$build/build.log"; exit 1; }

mkdir -p "$build/artifacts"
failed=0
for seeds in "$top"/tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  work="$build/corpus/$name"
  mkdir -p "$work"
  log="$build/$name.log"
  # The first folder receives new inputs; the checked-in seeds stay as they are.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: ${runs:-?} runs in ${seconds}s, no property broken"
  else
    echo "fuzz $name: FAILED (log $log)"
    grep -E 'property broken|ERROR: |SUMMARY|Test unit written' "$log" | head -8 || tail -30 "$log"
    failed=1
  fi
done
exit "$failed"
