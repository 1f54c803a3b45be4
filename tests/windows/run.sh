#!/usr/bin/env bash
# Builds folvane.exe and folvane-compare.exe with MinGW-w64 and runs the
# Windows tests under Wine:
#
#   tests/windows/run.sh [Windows build directory [POSIX folvane]]
#
# The build directory is `build-win` unless given; the POSIX program, for
# the cross-checks, is build/folvane unless given (scripts/test.sh builds
# it). On Debian and its relatives the packages are checked first and, as
# root, installed (scripts/packages.sh).
#
# The cases that need a tree changed at a chosen moment, a mount point or
# times before 1601 mount tests/windows/gate_fs.py with FUSE (packages fuse3
# and python3-fusepy, and the right to mount: root); where that cannot be
# done they are reported SKIPPED with the reason. Cases can be named after
# the two directories to run only those (the names are run_wine.py's).
#
# Exit status: 0 when every case passed or was skipped for a reason it
# names, 1 when one failed, 77 when Wine cannot start here: then every case
# is reported SKIPPED, none passed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-win}
posix=${2:-build/folvane}

source scripts/packages.sh
need_packages windows/run.sh "the Windows tests" cmake make python3 \
  g++-mingw-w64-x86-64-posix wine wine64 fuse3 python3-fusepy

if [ ! -x "$posix" ]; then
  echo "windows/run.sh: the POSIX program $posix is needed for the cross-checks;" >&2
  echo "    build it first (scripts/test.sh)" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
cmake --build "$build" -j"$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"
python3 tests/windows/run_wine.py --exe "$build/folvane.exe" \
  --helper "$build/tests/windows/wine_helper.exe" \
  --crc-check "$build/tests/windows/crc_engines_check.exe" \
  --fs-check "$build/tests/windows/fs_check.exe" \
  --compare "$build/folvane-compare.exe" \
  --posix "$posix" --golden tests/dos/golden "${@:3}"
