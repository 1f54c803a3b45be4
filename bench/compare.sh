#!/usr/bin/env bash
# folvane-compare against GNU diff on two reports of FILES files that differ
# in 1,000 of them, a saved report against the live tree beside a plain
# scan of it, and the search for moves among many files alike.
#
#   bench/compare.sh [--quick] [--dir DIR] [--runs N] [--keep] [--build BUILD]
#
# The tree, built under DIR (default $TMPDIR, else /tmp) and removed
# afterwards unless --keep: FILES empty files (default 1,000,000; --quick
# 100,000), 1,000 a directory. Its report is OLD; then 250 files are given
# new contents, 250 are moved to another directory (they were given contents
# of their own before OLD was made, so that a move can be told), 250 are
# deleted and 250 added, and the report is NEW.
#
# Files alike, each pair of reports made the same way: RENAMED empty files
# (default 40,000; --quick 10,000) in one directory, every one renamed
# (RENAMED-OLD, RENAMED-NEW); a directory of MOVED empty files (default
# 300,000; --quick 30,000) renamed and its files given another time, as by
# a copy that does not keep the times (MOVED-OLD, MOVED-NEW).
#
# Timed, warm (everything read once first), the commands taking turns run by
# run, the median of RUNS (default 5; --quick 3) shown with the peak
# resident set size (/usr/bin/time):
#   diff OLD NEW                      GNU diff, output to /dev/null
#   folvane-compare OLD NEW           output to /dev/null
#   folvane-compare NEW               the damage check alone: lines a second
#   folvane TREE                      the plain scan, output to /dev/null
#   folvane-compare NEW TREE          the saved report against the live tree
#   folvane-compare RENAMED-OLD RENAMED-NEW    no file found again
#   folvane-compare MOVED-OLD MOVED-NEW        one directory moved
#
# BUILD is a build directory that holds folvane and folvane-compare; without
# --build both are built, Release, from this checkout into DIR.
# Needs GNU diff, /usr/bin/time (GNU time), a C compiler and cmake.
set -euo pipefail

files=1000000 runs=5 dir=${TMPDIR:-/tmp} keep=0 build="" renamed=40000 moved=300000
while [ $# -gt 0 ]; do
  case $1 in
    --quick) files=100000 runs=3 renamed=10000 moved=30000 ;;
    --dir) dir=$2; shift ;;
    --runs) runs=$2; shift ;;
    --keep) keep=1 ;;
    --build) build=$(cd "$2" && pwd); shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
: "${FILES:=$files}" "${RENAMED:=$renamed}" "${MOVED:=$moved}"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "$dir/folvane-compare-bench.XXXXXX")
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT

if [ -z "$build" ]; then
  build=$work/build
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=OFF \
    -DFOLVANE_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j2 --target folvane folvane-compare >/dev/null
fi
folvane=$build/folvane
compare=$build/folvane-compare

# FILES empty files, 1,000 a directory: d00000/f0000000 ...
cat >"$work/make_tree.c" <<'CEOF'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    unsigned long files = strtoul(argv[2], 0, 10);
    char path[4096];
    if (argc != 3 || mkdir(argv[1], 0755) != 0) return 1;
    for (unsigned long f = 0; f < files; f++) {
        if (f % 1000 == 0) {
            snprintf(path, sizeof path, "%s/d%05lu", argv[1], f / 1000);
            if (mkdir(path, 0755) != 0) return 1;
        }
        snprintf(path, sizeof path, "%s/d%05lu/f%07lu", argv[1], f / 1000, f);
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return 1;
        close(fd);
    }
    return 0;
}
CEOF
cc -O2 -o "$work/make_tree" "$work/make_tree.c"
tree=$work/tree
echo "making $FILES files in $tree ..."
"$work/make_tree" "$tree" "$FILES"
dirs=$((FILES / 1000))

# The 1,000 differences, 250 of each kind, spread over the directories.
name() { printf '%s/d%05d/f%07d' "$tree" $(($1 / 1000)) "$1"; }
pick() { echo $(( ($1 * 7919 + $2) % FILES )); }   # file number $1 of kind $2
for i in $(seq 0 249); do
  echo "moved file $i" >"$(name "$(pick "$i" 1)")"
done
TZ=UTC "$folvane" "$tree" >"$work/old.txt"
for i in $(seq 0 249); do
  echo "changed $i" >>"$(name "$(pick "$i" 0)")"
  mv "$(name "$(pick "$i" 1)")" "$tree/d$(printf %05d $(( (i * 13 + 5) % dirs )))/moved$i"
  rm -f "$(name "$(pick "$i" 2)")"
  echo "added $i" >"$tree/d$(printf %05d $(( (i * 17 + 3) % dirs )))/added$i"
done
TZ=UTC "$folvane" "$tree" >"$work/new.txt"
lines=$(wc -l <"$work/new.txt")
echo "OLD: $(wc -c <"$work/old.txt") bytes, NEW: $(wc -c <"$work/new.txt") bytes, $lines lines"

# Files alike: COUNT empty files DIR/f0000000 ... made, or renamed to
# DIR/g0000000 ..., or given the time of 1 January 2001.
cat >"$work/alike.c" <<'CEOF'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    if (argc != 4) return 2;
    unsigned long files = strtoul(argv[3], 0, 10);
    char path[4096], to[4096];
    struct timespec when[2] = {{978307200, 0}, {978307200, 0}};
    if (strcmp(argv[1], "make") == 0 && mkdir(argv[2], 0755) != 0) return 1;
    for (unsigned long f = 0; f < files; f++) {
        snprintf(path, sizeof path, "%s/f%07lu", argv[2], f);
        snprintf(to, sizeof to, "%s/g%07lu", argv[2], f);
        int fd = -1;
        if (strcmp(argv[1], "make") == 0 ? (fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644)) < 0
            : strcmp(argv[1], "rename") == 0 ? rename(path, to) != 0
            : utimensat(AT_FDCWD, path, when, 0) != 0)
            return 1;
        if (fd >= 0) close(fd);
    }
    return 0;
}
CEOF
cc -O2 -o "$work/alike" "$work/alike.c"
echo "renaming $RENAMED files, moving a directory of $MOVED ..."
mkdir "$work/renamed" "$work/moved"
"$work/alike" make "$work/renamed/d" "$RENAMED"
TZ=UTC "$folvane" "$work/renamed" >"$work/renamed-old.txt"
"$work/alike" rename "$work/renamed/d" "$RENAMED"
TZ=UTC "$folvane" "$work/renamed" >"$work/renamed-new.txt"
"$work/alike" make "$work/moved/d" "$MOVED"
TZ=UTC "$folvane" "$work/moved" >"$work/moved-old.txt"
mv "$work/moved/d" "$work/moved/e"
"$work/alike" touch "$work/moved/e" "$MOVED"
TZ=UTC "$folvane" "$work/moved" >"$work/moved-new.txt"

# One run of a command: wall seconds and peak KiB, appended to its lists.
declare -A wall rss
measure() {   # label command...
  local label=$1 start end
  shift
  start=$EPOCHREALTIME
  TZ=UTC /usr/bin/time -o "$work/time.out" -f '%M' "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  wall[$label]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') "
  rss[$label]+="$(tail -1 "$work/time.out") "
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

cat "$work/old.txt" "$work/new.txt" >/dev/null
labels=("diff OLD NEW" "folvane-compare OLD NEW" "folvane-compare NEW" "folvane TREE"
        "folvane-compare NEW TREE" "folvane-compare RENAMED-OLD RENAMED-NEW"
        "folvane-compare MOVED-OLD MOVED-NEW")
run_one() {
  case $1 in
    "diff OLD NEW") measure "$1" diff "$work/old.txt" "$work/new.txt" ;;
    "folvane-compare OLD NEW") measure "$1" "$compare" "$work/old.txt" "$work/new.txt" ;;
    "folvane-compare NEW") measure "$1" "$compare" "$work/new.txt" ;;
    "folvane TREE") measure "$1" "$folvane" "$tree" ;;
    "folvane-compare NEW TREE") measure "$1" "$compare" "$work/new.txt" "$tree" ;;
    "folvane-compare RENAMED-OLD RENAMED-NEW")
      measure "$1" "$compare" "$work/renamed-old.txt" "$work/renamed-new.txt" ;;
    "folvane-compare MOVED-OLD MOVED-NEW")
      measure "$1" "$compare" "$work/moved-old.txt" "$work/moved-new.txt" ;;
  esac
}
for label in "${labels[@]}"; do   # warm-up
  run_one "$label"
  wall[$label]="" rss[$label]=""
done
for r in $(seq 1 "$runs"); do
  for label in "${labels[@]}"; do run_one "$label"; done
done

for pair in old.txt:new.txt renamed-old.txt:renamed-new.txt moved-old.txt:moved-new.txt; do
  { TZ=UTC "$compare" "$work/${pair%:*}" "$work/${pair#*:}" || true; } | tail -1
done
echo
echo "| command | median wall | peak RSS |"
echo "| --- | ---: | ---: |"
for label in "${labels[@]}"; do
  printf '| `%s` | %.3f s | %s KiB |\n' "$label" "$(echo "${wall[$label]}" | median)" \
    "$(echo "${rss[$label]}" | median)"
done
diff_s=$(echo "${wall["diff OLD NEW"]}" | median)
cmp_s=$(echo "${wall["folvane-compare OLD NEW"]}" | median)
check_s=$(echo "${wall["folvane-compare NEW"]}" | median)
scan_s=$(echo "${wall["folvane TREE"]}" | median)
live_s=$(echo "${wall["folvane-compare NEW TREE"]}" | median)
awk -v d="$diff_s" -v c="$cmp_s" -v k="$check_s" -v s="$scan_s" -v l="$live_s" -v n="$lines" \
    -v size="$(wc -c <"$work/new.txt")" -v m="$(echo "${rss["folvane-compare OLD NEW"]}" | median)" '
  BEGIN {
    printf "\nfolvane-compare OLD NEW / diff: %.2f of the time\n", c / d
    printf "peak memory / size of the larger report: %.2f\n", m * 1024 / size
    printf "damage check alone: %.1f million lines a second (process start included)\n", n / k / 1e6
    printf "report against the live tree / plain scan: %.3f\n", l / s
  }'
