#!/usr/bin/env bash
# Builds Folvane and runs every test, on a fresh machine too:
#
#   scripts/test.sh [build directory [cmake option ...]]
#
# The build directory is `build` unless given; options after it go to the
# configure step (the sanitizer build: build-sanitize -DFOLVANE_SANITIZE=ON).
#
# On Debian and its relatives the packages the tests need are checked first.
# Missing ones are installed when this runs as root with apt-get; otherwise
# the script stops at once and prints the command that installs them.
# Exit status: 0 when every test passed, non-zero otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true

# cmake, g++ and make build; libgtest-dev and python3 run the tests;
# zlib1g-dev lets the CRC tests check against zlib; dosbox and mtools run
# FOLVANE.COM on FAT images; liburing-dev builds the read-ahead's io_uring
# reads, which the tests then run.
source scripts/packages.sh
need_packages test.sh "the tests" cmake g++ make libgtest-dev python3 zlib1g-dev dosbox mtools \
  liburing-dev

cmake -S . -B "$build" "$@"
if ! grep -q '^FOLVANE_HAVE_TESTS:INTERNAL=ON' "$build/CMakeCache.txt"; then
  echo "test.sh: GoogleTest was not found, so no test was built; install it" >&2
  echo "    (Debian: apt-get install libgtest-dev; macOS: brew install googletest)" >&2
  exit 1
fi
cmake --build "$build" -j"$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"
ctest --test-dir "$build" --output-on-failure
