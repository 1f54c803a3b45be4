#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the core instrumented with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one briefly
# from a fixed seed over its corpus in tests/fuzz/corpus/<target>/. New
# inputs go to a scratch directory, never into the repository. Exits
# non-zero when any target crashes, hangs or breaks one of its invariants.
#
#   tests/fuzz/ci.sh               build and run, as CI does
#   tests/fuzz/ci.sh --build-only  build the targets only
# FOLVANE_FUZZ_BUILD chooses the build directory (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${FOLVANE_FUZZ_BUILD:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -DFOLVANE_FUZZ=ON -DFOLVANE_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j2 --target fuzz_targets
[ "${1:-}" = "--build-only" ] && exit 0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/fuzz-artifacts"
failed=0
# Each target with its inputs: a few seconds each on a CI machine.
while read -r target count; do
  case $target in ''|'#'*) continue ;; esac
  mkdir -p "$scratch/$target"
  log="$build/fuzz-artifacts/$target.log"
  start=$SECONDS
  if "$build/tests/$target" -seed=1 -runs="$count" -max_total_time=120 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$build/fuzz-artifacts/$target-" </dev/null \
      "$scratch/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1)
    echo "fuzz: $target: ${done_line:-finished} ($((SECONDS - start)) s)"
  else
    failed=1
    echo "fuzz: $target FAILED; its log: $log" >&2
    grep -E 'invariant failed|ERROR: |SUMMARY|Test unit written' -A3 "$log" | head -40 >&2 || true
  fi
done <tests/fuzz/targets.txt
exit $failed
