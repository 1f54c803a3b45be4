#!/usr/bin/env bash
# Whole runs of folvane against general tools that read the same trees, on
# cached files, and folvane's peak memory on a small and a large tree.
#
#   bench/trees.sh [--quick] [--dir DIR] [--runs N] [--folvane BINARY] [--keep]
#
# Trees, built under DIR (default $TMPDIR, else /tmp) and removed afterwards:
#   (a) one file of SINGLE_MIB MiB                          (default 1024)
#   (b) SMALL_FILES files of 1 KiB in SMALL_DIRS directories (100000 in 1000)
#   (c) a copy of INCLUDE_TREE without its symbolic links    (/usr/include)
#   memory: MEMORY_SMALL and MEMORY_LARGE empty files, 1,000 a directory
#                                                           (10000, 1000000)
# Each of these can be set in the environment; --quick makes all of them
# smaller and takes 3 runs instead of RUNS (default 7).
#
# Timing: every tree is read once to bring it into the page cache, every
# command runs once more as a warm-up, then the commands take turns, run by
# run, so that a noisy machine slows them alike; the median of the runs is
# shown. Output goes to /dev/null. Peers: `rhash -r --crc32`, 7-Zip's
# `7zz h` (CRC32 by default), and the floor: `cat` for the single file,
# bench/read_floor.c for trees (walk, stat, read with the same read size,
# no checksum).
#
# Without --folvane the program is built, Release, into DIR. Needs a C
# compiler, cmake, rhash, 7zz and /usr/bin/time (GNU time).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

quick=0
keep=0
base_dir=${TMPDIR:-/tmp}
folvane=
runs=

while [ $# -gt 0 ]; do
    case $1 in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    --dir) base_dir=$2; shift ;;
    --runs) runs=$2; shift ;;
    --folvane) folvane=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "trees.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

if [ "$quick" = 1 ]; then
    : "${SINGLE_MIB:=256}" "${SMALL_FILES:=10000}" "${SMALL_DIRS:=100}"
    : "${MEMORY_SMALL:=10000}" "${MEMORY_LARGE:=100000}"
    : "${runs:=3}"
fi
: "${SINGLE_MIB:=1024}" "${SMALL_FILES:=100000}" "${SMALL_DIRS:=1000}"
: "${MEMORY_SMALL:=10000}" "${MEMORY_LARGE:=1000000}"
: "${INCLUDE_TREE:=/usr/include}" "${READ_SIZE:=262144}"
: "${runs:=${RUNS:-7}}"

for tool in cc cmake rhash 7zz cat /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "trees.sh: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "$base_dir/folvane-bench.XXXXXX")
cleanup() {
    if [ "$keep" = 1 ]; then
        echo "trees kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# ---------------------------------------------------------------- machine
echo "== Machine"
lscpu | sed -n 's/^Model name:[[:space:]]*/CPU: /p'
echo "Cores: $(nproc) online; $(lscpu | sed -n 's/^Thread(s) per core:[[:space:]]*/threads per core: /p')"
awk '/MemTotal/ { printf "Memory: %.1f GiB\n", $2 / 1048576 }' /proc/meminfo
echo "Kernel: $(uname -sr)"
echo "File system of the trees: $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
if git -C "$repo" rev-parse --short HEAD >/dev/null 2>&1; then
    echo "folvane source: $(git -C "$repo" rev-parse --short HEAD)$(git -C "$repo" status --porcelain | grep -q . && echo ' with local changes' || true)"
fi
echo "Runs: $runs, median shown; read size of the floor: $READ_SIZE bytes"

# ---------------------------------------------------------------- tools
if [ -z "$folvane" ]; then
    echo "== Building folvane (Release)"
    cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
        -DFOLVANE_TESTS=OFF -DFOLVANE_BENCHMARKS=OFF >/dev/null
    cmake --build "$work/build" -j"$(nproc)" --target folvane >/dev/null
    folvane=$work/build/folvane
fi
cc -O2 -o "$work/read_floor" "$here/read_floor.c"
floor=$work/read_floor

# Builds DIRS directories of FILES files of SIZE bytes each, of varied
# contents, under a directory.
cat >"$work/make_tree.c" <<'EOF'
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    if (argc != 5) return 2;
    unsigned long dirs = strtoul(argv[2], 0, 10), files = strtoul(argv[3], 0, 10);
    unsigned long long size = strtoull(argv[4], 0, 10);
    static uint64_t block[1 << 17];
    uint64_t x = 0x9E3779B97F4A7C15u;
    char path[4096];
    if (mkdir(argv[1], 0755) != 0) return 1;
    for (unsigned long d = 0; d < dirs; d++) {
        snprintf(path, sizeof path, "%s/d%05lu", argv[1], d);
        if (mkdir(path, 0755) != 0) return 1;
        for (unsigned long f = 0; f < files; f++) {
            snprintf(path, sizeof path, "%s/d%05lu/f%07lu", argv[1], d, f);
            int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return 1;
            for (unsigned long long left = size; left > 0;) {
                size_t n = left < sizeof block ? (size_t)left : sizeof block;
                for (size_t i = 0; i < (n + 7) / 8; i++) {
                    x ^= x << 13; x ^= x >> 7; x ^= x << 17;
                    block[i] = x;
                }
                if (write(fd, block, n) != (ssize_t)n) return 1;
                left -= n;
            }
            close(fd);
        }
    }
    return 0;
}
EOF
cc -O2 -o "$work/make_tree" "$work/make_tree.c"

# ---------------------------------------------------------------- timing
now() { echo "$EPOCHREALTIME"; }

# run_tool NAME TARGET: one run, output discarded; fails when the tool does.
run_tool() {
    case $1 in
    folvane) "$folvane" "$2" ;;
    rhash) rhash -r --crc32 "$2" ;;
    7zz) 7zz h "$2" ;;
    cat) cat "$2" ;;
    floor) "$floor" -b "$READ_SIZE" "$2" ;;
    esac >/dev/null 2>&1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare TITLE FLOOR_NAME TARGET_OF_FLOOR TARGET: times folvane, rhash, 7zz
# and the floor side by side.
compare() {
    local title=$1 floor_name=$2 floor_target=$3 target=$4
    local names=(folvane rhash 7zz "$floor_name")
    local name r t0 t1
    echo
    echo "== $title"
    "$floor" "$target" 2>/dev/null || true   # into the page cache
    for name in "${names[@]}"; do
        local on=$target
        [ "$name" = "$floor_name" ] && on=$floor_target
        if ! run_tool "$name" "$on"; then
            echo "trees.sh: $name failed on $on" >&2
        fi
        : >"$work/times.$name"
    done
    for ((r = 0; r < runs; r++)); do
        for name in "${names[@]}"; do
            local on=$target
            [ "$name" = "$floor_name" ] && on=$floor_target
            t0=$(now)
            run_tool "$name" "$on" || true
            t1=$(now)
            awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/times.$name"
        done
    done
    declare -A med
    for name in "${names[@]}"; do
        med[$name]=$(median <"$work/times.$name")
    done
    local label
    for name in "${names[@]}"; do
        case $name in
        folvane) label="folvane $target" ;;
        rhash) label="rhash -r --crc32 $target" ;;
        7zz) label="7zz h $target" ;;
        cat) label="cat $floor_target (floor)" ;;
        floor) label="read_floor -b $READ_SIZE $target (floor)" ;;
        esac
        awk -v m="${med[$name]}" -v l="$label" 'BEGIN { printf "  %9.1f ms  %s\n", m * 1000, l }'
    done
    awk -v f="${med[folvane]}" -v fl="${med[$floor_name]}" -v rh="${med[rhash]}" -v z="${med[7zz]}" \
        -v fn="$floor_name" 'BEGIN {
            printf "  ratios: folvane/%s %.2f   folvane/rhash %.2f   folvane/7zz %.2f\n",
                   fn, f / fl, f / rh, f / z }'
}

peak_kib() {
    /usr/bin/time -v "$folvane" "$1" 2>&1 >/dev/null |
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

# ---------------------------------------------------------------- trees
echo
echo "== Building trees under $work"
"$work/make_tree" "$work/a" 1 1 $((SINGLE_MIB * 1048576))
single=$work/a/d00000/f0000000
"$work/make_tree" "$work/b" "$SMALL_DIRS" $((SMALL_FILES / SMALL_DIRS)) 1024
cp -a "$INCLUDE_TREE" "$work/c"
find "$work/c" -type l -delete
echo "(a) $(( $(wc -c <"$single") / 1048576 )) MiB in 1 file"
echo "(b) $(find "$work/b" -type f | wc -l) files of 1 KiB in $SMALL_DIRS directories"
echo "(c) $(find "$work/c" -type f | wc -l) files, $(du -sh --apparent-size "$work/c" | cut -f1), $(find "$work/c" -type d | wc -l) directories (copy of $INCLUDE_TREE, no links)"

compare "(a) one file of $SINGLE_MIB MiB" cat "$single" "$work/a"
compare "(b) $SMALL_FILES files of 1 KiB" floor "$work/b" "$work/b"
compare "(c) copy of $INCLUDE_TREE" floor "$work/c" "$work/c"
rm -rf "$work/a" "$work/b"

# ---------------------------------------------------------------- memory
echo
echo "== Peak memory of folvane (Maximum resident set size, /usr/bin/time -v)"
"$work/make_tree" "$work/m1" $((MEMORY_SMALL / 1000)) 1000 0
small_kib=$(peak_kib "$work/m1")
rm -rf "$work/m1"
"$work/make_tree" "$work/m2" $((MEMORY_LARGE / 1000)) 1000 0
large_kib=$(peak_kib "$work/m2")
rm -rf "$work/m2"
printf "  %9s KiB  %s empty files, 1,000 a directory\n" "$small_kib" "$MEMORY_SMALL"
printf "  %9s KiB  %s empty files, 1,000 a directory\n" "$large_kib" "$MEMORY_LARGE"
echo "  difference: $((large_kib - small_kib)) KiB"
