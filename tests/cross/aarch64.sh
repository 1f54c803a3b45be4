#!/usr/bin/env bash
# Folvane for 64-bit ARM Linux, built on an x86-64 Debian machine with the
# cross compiler and run under QEMU, so that the AArch64 CRC-32 engine is
# tested as the x86-64 ones are:
#
#   tests/cross/aarch64.sh [build directory [native folvane]]
#
# The build directory is build-aarch64 unless given; the native program, to
# compare whole runs with, is build/folvane unless given (both relative to
# the top of the repository, as in scripts/test.sh). The script
#
#   1. checks the packages it needs; missing ones are installed when it runs
#      as root with apt-get, otherwise it stops with the command to run;
#   2. builds GoogleTest for aarch64 from the sources Debian ships in
#      /usr/src/googletest (package googletest), into the build directory;
#   3. configures Folvane with cmake/aarch64-linux-gnu.cmake and builds
#      `folvane` and `crc_engine_tests` only;
#   4. runs crc_engine_tests under qemu-aarch64 -cpu max, and requires every
#      engine of the table, arm64-crc32 among them, to have run its tests
#      rather than skipped them;
#   5. scans a small tree with the aarch64 program and the native one and
#      requires their reports to be identical, byte for byte.
#
# Exit status: 0 when every check passed, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-aarch64}
native=${2:-build/folvane}
triple=aarch64-linux-gnu
sysroot=/usr/$triple
start=$SECONDS

# g++-aarch64-linux-gnu: compiler, binutils and the target's C library;
# qemu-user: qemu-aarch64 (qemu-user-static serves too); googletest: the
# GoogleTest sources; cmake and make build.
source scripts/packages.sh
need_packages aarch64.sh "the aarch64 build" cmake make g++-aarch64-linux-gnu \
  "qemu-user|qemu-user-static" googletest

qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
if [ -z "$qemu" ]; then
  echo "aarch64.sh: no qemu-aarch64 (Debian: apt-get install qemu-user)" >&2
  exit 1
fi
run_aarch64() { "$qemu" -cpu max -L "$sysroot" "$@"; }

if [ ! -x "$native" ]; then
  echo "aarch64.sh: no native program at $native to compare with; build it first:" >&2
  echo "    cmake -S . -B build && cmake --build build --target folvane" >&2
  exit 1
fi
native=$(cd "$(dirname "$native")" && pwd)/$(basename "$native")

jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
toolchain=$PWD/cmake/aarch64-linux-gnu.cmake
mkdir -p "$build"
build=$(cd "$build" && pwd)

passed=0
failed=0
stage() { echo "== [$((SECONDS - start)) s] $*"; }
pass() { echo "PASS: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# GoogleTest for the target: gtest and gtest_main only, without optimisation
# (it compiles in half the time; the tests' time is spent in the engines),
# installed into the build directory, where find_package(GTest) is pointed.
gtest=$build/googletest
stage "GoogleTest for $triple (from /usr/src/googletest)"
if ! {
  cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE= -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" \
    -DCMAKE_INSTALL_LIBDIR=lib &&
    cmake --build "$gtest/build" -j"$jobs" &&
    cmake --install "$gtest/build"
} >"$gtest.log" 2>&1; then
  cat "$gtest.log" >&2
  echo "aarch64.sh: GoogleTest could not be built for $triple" >&2
  exit 1
fi

stage "configure $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DFOLVANE_BENCHMARKS=OFF \
  -DGTest_DIR="$gtest/install/lib/cmake/GTest" | tee "$build/configure.log"
if ! grep -q '^FOLVANE_HAVE_TESTS:INTERNAL=ON' "$build/CMakeCache.txt"; then
  echo "aarch64.sh: the configure step did not find the aarch64 GoogleTest" >&2
  exit 1
fi
# The MS-DOS program needs an x86 compiler: it must skip itself, not fail.
if grep -q 'FOLVANE.COM: skipped' "$build/configure.log"; then
  pass "configure skips FOLVANE.COM for $triple"
else
  fail "configure did not skip FOLVANE.COM for $triple"
fi

stage "build folvane crc_engine_tests"
cmake --build "$build" -j"$jobs" --target folvane crc_engine_tests

# The program holds the engine: its CRC32X instruction is in the code.
crc32x=$("$triple-objdump" -d "$build/folvane" | grep -c $'\tcrc32x\t' || true)
if [ "$crc32x" -gt 0 ]; then
  pass "the aarch64 folvane contains the arm64-crc32 engine ($crc32x CRC32X instructions)"
else
  fail "the aarch64 folvane has no CRC32X instruction: the arm64-crc32 engine is not compiled in"
fi

stage "crc_engine_tests under $(basename "$qemu") -cpu max"
log=$build/crc_engine_tests.log
status=0
run_aarch64 "$build/tests/crc_engine_tests" >"$log" 2>&1 || status=$?
tail -n 4 "$log"
if [ "$status" = 0 ]; then
  pass "crc_engine_tests ($(grep -c '^\[       OK \]' "$log") tests passed)"
else
  grep '^\[  FAILED  \]' "$log" || true
  fail "crc_engine_tests exited with status $status (log: $log)"
fi

# Per engine of the table (the parameter of crc32/engine_test, and of every
# other suite run once per engine): tests that passed, that were skipped
# only because this build has no zlib to compare with, that were skipped
# for any other reason (the CPU cannot run the engine), and that failed.
engines=$(awk '
  $1 == "[" && $3 == "]" && $2 == "RUN" { test = $4; reason = ""; next }
  $1 == "[" && $3 == "]" && test != "" && (name = $4) != "" {
    sub(/,$/, "", name)  # a failed parameterised test: "name, where GetParam() = 0"
    if (name != test) next
    n = split(name, part, "/")
    if (n == 3) {
      engine = part[3]
      if (part[1] == "crc32" && part[2] ~ /^engine_test\./ && !(engine in seen)) {
        seen[engine] = 1; order[++count] = engine
      }
      if ($2 == "OK") ok[engine]++
      else if ($2 == "SKIPPED" && reason ~ /zlib was not found/) zlib[engine]++
      else if ($2 == "SKIPPED") skipped[engine]++
      else failed[engine]++
    }
    test = ""; next
  }
  test != "" { reason = reason $0 "\n" }
  END {
    for (i = 1; i <= count; i++) {
      e = order[i]
      print e, ok[e] + 0, zlib[e] + 0, skipped[e] + 0, failed[e] + 0
    }
  }' "$log")
arm64="not in the engine table"
if [ -z "$engines" ]; then
  fail "no engine test ran"
fi
while read -r engine ok zlib skipped failures; do
  [ -n "$engine" ] || continue
  note=""
  [ "$zlib" = 0 ] || note=" ($zlib zlib comparison(s) skipped: no zlib for $triple)"
  if [ "$ok" -gt 0 ] && [ "$skipped" = 0 ] && [ "$failures" = 0 ]; then
    pass "engine $engine ran: $ok tests passed$note"
    state="ran, $ok tests passed"
  else
    fail "engine $engine: $ok tests passed, $failures failed, $skipped skipped$note"
    state="$ok tests passed, $failures failed, $skipped skipped"
  fi
  [ "$engine" != arm64_crc32 ] || arm64=$state
done <<<"$engines"
if ! grep -q "^arm64_crc32 " <<<"$engines"; then
  fail "engine arm64_crc32 is not in the engine table of this build"
fi

# A small tree: sizes around the engines' blocks (the ARM64 engine works
# on 3 x 2048 bytes at a time), one file large enough to be mapped rather
# than read, a subdirectory, a hidden and a read-only file, names with
# bytes above 127 and a control character, fixed times in UTC.
stage "whole runs: $build/folvane under QEMU against $native"
work=$build/whole-run
rm -rf "$work"
tree=$work/tree
mkdir -p "$tree/sub/deeper"
# Reproducible bytes: a linear congruential generator, one byte per step.
bytes() {
  perl -e 'my ($n, $x) = @ARGV; my $o = "";
           for (1 .. $n) { $x = ($x * 1103515245 + 12345) % 2147483648; $o .= chr(($x >> 16) & 255) }
           print $o' "$1" "$2" >"$3"
}
: >"$tree/empty.dat"
bytes 1 1 "$tree/one.txt"
bytes 2049 2 "$tree/b2049.bin"
bytes 70001 3 "$tree/c70001.bin"
bytes 6144 4 "$tree/sub/three_blocks.bin"
bytes 1048583 5 "$tree/sub/mapped.bin"
bytes 333 6 "$tree/sub/.hidden"
bytes 10 7 "$tree/sub/deeper/caf"$'\xc3\xa9'".txt"
bytes 99 8 "$tree/sub/deeper/tab"$'\t'"name"
bytes 4097 9 "$tree/sub/deeper/READONLY.BIN"
chmod a-w "$tree/sub/deeper/READONLY.BIN"
TZ=UTC touch -d '1997-10-13 09:05:00' "$tree/empty.dat" "$tree/sub/deeper/tab"$'\t'"name"
TZ=UTC touch -d '1997-10-14 13:07:59' "$tree/one.txt" "$tree/sub/.hidden"
TZ=UTC touch -d '2003-02-28 23:59:00' "$tree/b2049.bin" "$tree/sub/mapped.bin"
TZ=UTC touch -d '2024-06-30 00:00:00' "$tree/c70001.bin" "$tree/sub/three_blocks.bin"
TZ=UTC touch -d '1975-05-05 12:30:00' "$tree/sub/deeper/caf"$'\xc3\xa9'".txt"
TZ=UTC touch -d '2038-01-19 03:14:08' "$tree/sub/deeper/READONLY.BIN"
TZ=UTC touch -d '2011-11-11 11:11:00' "$tree/sub/deeper" "$tree/sub" "$tree"
files=$(find "$tree" -type f | wc -l)

# compare NAME DIRECTORY ARGUMENT...: runs both programs in DIRECTORY.
compare() {
  local name=$1 dir=$2
  shift 2
  local a=$work/$name.aarch64.txt n=$work/$name.native.txt sa=0 sn=0
  (cd "$dir" && TZ=UTC run_aarch64 "$build/folvane" "$@") >"$a" 2>&1 || sa=$?
  (cd "$dir" && TZ=UTC "$native" "$@") >"$n" 2>&1 || sn=$?
  if [ "$sa" != 0 ] || [ "$sn" != 0 ]; then
    fail "whole run '$name': exit status $sa (aarch64), $sn (native)"
  elif ! grep -q '^CRC unique to the directory tree:' "$n"; then
    fail "whole run '$name': the native report has no tree value (see $n)"
  elif cmp -s "$a" "$n"; then
    pass "whole run '$name': reports identical ($(wc -l <"$n") lines)"
  else
    fail "whole run '$name': reports differ ($a, $n):"
    diff -u "$n" "$a" | head -40 || true
  fi
}
compare tree "$work" "$tree"
compare masked_lower "$work" -L "$tree/*.bin"
compare relative_no_subdirectories "$tree/sub" -N .

# The first report lists every file of the tree.
listed=$(awk '/^Total Files:/ { print $3 }' "$work/tree.native.txt")
if [ "$listed" = "$files" ]; then
  pass "the reports list all $files files of the tree"
else
  fail "the report lists ${listed:-no} files, the tree holds $files"
fi

echo "aarch64: $passed passed, $failed failed; arm64-crc32: $arm64 ($((SECONDS - start)) s)"
[ "$failed" = 0 ]
