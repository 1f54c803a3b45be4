#!/usr/bin/env bash
# Runs the libFuzzer targets for longer than CI does, on demand.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Default: 600 seconds for each target of tests/fuzz/targets.txt, one
# worker per core. The corpus grows in
# build-fuzz/corpus/<target>/ (seeded from tests/fuzz/corpus/<target>/);
# copy small, interesting inputs back into tests/fuzz/corpus by hand.
# Crashes are written to build-fuzz/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && mapfile -t targets < <(grep -Eo '^[a-z_]+' tests/fuzz/targets.txt)
build=${FOLVANE_FUZZ_BUILD:-build-fuzz}
FOLVANE_FUZZ_BUILD=$build bash tests/fuzz/ci.sh --build-only

jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build/fuzz-artifacts"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for $seconds s on $jobs workers"
  "$build/tests/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -jobs="$jobs" -workers="$jobs" -artifact_prefix="$build/fuzz-artifacts/$target-" \
    "$corpus" "tests/fuzz/corpus/$target" || status=1
done
exit $status
