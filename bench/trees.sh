#!/usr/bin/env bash
# Whole runs of folvane against general tools that read the same trees, on
# cached files (or, with --cold, on files read from the disk), and folvane's
# peak memory on a small and a large tree.
#
#   bench/trees.sh [--quick] [--cold] [--dir DIR] [--runs N] [--keep]
#                  [--folvane VARIANT]...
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
# Timing (warm, the default): every tree is read once to bring it into the
# page cache, every command runs once more as a warm-up, then the commands
# take turns, run by run, so that a noisy machine slows them alike; the
# median of the runs is shown. Output goes to /dev/null.
#
# --cold: the page cache (with the cached directories and inodes) is dropped
# before each run of each command (`sync; echo 3 > /proc/sys/vm/drop_caches`),
# so every run reads the tree, and the program itself, from the disk. There
# is no priming read and no warm-up run; the commands still take turns, run
# by run. It needs root and a DIR on a disk (not tmpfs or ramfs, whose files
# live in memory); when the cache cannot be dropped the script stops with an
# error rather than show warm figures as cold ones.
#
# --folvane VARIANT, given once or several times, names the folvane variants
# timed side by side; VARIANT is `[NAME=VALUE ...] [BINARY]`, as `env` takes it:
# the NAME=VALUE words (no blanks in a value) are added to the environment of
# that variant's runs, and BINARY (a path, or a name looked up in PATH) is the
# program; without BINARY, or without any --folvane, it is folvane built,
# Release, from this checkout into DIR. For example
#
#   bench/trees.sh --quick --folvane 'FOLVANE_THREADS=1 build/folvane' \
#                          --folvane build/folvane
#
# Each variant has a column named by its label: `folvane`, followed by its
# NAME=VALUE words, followed by (BINARY) when the variants do not all run
# the same binary; a label given twice gets #2, #3 ... The ratios are shown
# for every variant, and each variant after the first is also set against
# the first. A summary table in Markdown ends the timings.
#
# Peers: `rhash -r --crc32`, 7-Zip's `7zz h` (CRC32 by default), b3sum
# (BLAKE3) over the tree's regular files as
# `find TREE -type f -print0 | xargs -0 b3sum`, with b3sum's defaults for
# threads and reading: the files one after the other, each of 16 KiB or more
# memory-mapped and hashed over up to one thread per logical core
# (RAYON_NUM_THREADS is respected), smaller ones read on one thread (xargs
# may start b3sum more than once on a large tree); and the floor: `cat` for
# the single file, bench/read_floor.c for trees (walk, stat, read with the
# same read size, no checksum). A peer that is not installed is named once
# and its column left out (Debian packages: rhash, 7zip, b3sum).
#
# The parallel floor, for the trees of many files: bench/parallel_reader.c
# lists the tree in folvane's order and reads every file on N threads, which
# start at once and follow the listing (-o), computing nothing. Before the
# timed runs, each count of READER_THREADS (default "1 2 4 8 16 32") runs
# READER_RUNS times (default 3, --quick 1; cold ones each from a dropped
# cache) and the count of the best median takes part in the runs, in the
# column `parallel_reader -t N`; the medians of every count are shown.
#
# Needs a C compiler, /usr/bin/time (GNU time), find and xargs, and cmake
# unless every variant names its binary.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

quick=0
cold=0
keep=0
base_dir=${TMPDIR:-/tmp}
variants_given=()
runs=

while [ $# -gt 0 ]; do
    case $1 in
    --quick) quick=1 ;;
    --cold) cold=1 ;;
    --keep) keep=1 ;;
    --dir|--runs|--folvane)
        [ $# -ge 2 ] || { echo "trees.sh: $1 needs a value" >&2; exit 2; }
        case $1 in
        --dir) base_dir=$2 ;;
        --runs) runs=$2 ;;
        --folvane) variants_given+=("$2") ;;
        esac
        shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "trees.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

if [ "$quick" = 1 ]; then
    : "${SINGLE_MIB:=256}" "${SMALL_FILES:=10000}" "${SMALL_DIRS:=100}"
    : "${MEMORY_SMALL:=10000}" "${MEMORY_LARGE:=100000}"
    : "${runs:=3}" "${READER_RUNS:=1}"
fi
: "${SINGLE_MIB:=1024}" "${SMALL_FILES:=100000}" "${SMALL_DIRS:=1000}"
: "${MEMORY_SMALL:=10000}" "${MEMORY_LARGE:=1000000}"
: "${INCLUDE_TREE:=/usr/include}" "${READ_SIZE:=262144}"
: "${READER_THREADS:=1 2 4 8 16 32}" "${READER_RUNS:=3}"
: "${runs:=${RUNS:-7}}"
case $runs in
'' | *[!0-9]* | 0) echo "trees.sh: --runs takes a number of 1 or more" >&2; exit 2 ;;
esac

# ---------------------------------------------------------------- variants
# fv_env[i]: the NAME=VALUE words of variant i, blank-separated; fv_bin[i]:
# its binary as given (empty: the one built here); fv_label[i]: its label.
[ ${#variants_given[@]} -gt 0 ] || variants_given=("")
fv_env=() fv_bin=() fv_label=()
need_build=0
for given in "${variants_given[@]}"; do
    words=()
    rest=$given
    while [[ $rest =~ ^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*=[^[:space:]]*)([[:space:]]+(.*))?$ ]]; do
        words+=("${BASH_REMATCH[1]}")
        rest=${BASH_REMATCH[3]}
    done
    rest=${rest#"${rest%%[![:space:]]*}"}
    rest=${rest%"${rest##*[![:space:]]}"}
    fv_env+=("${words[*]}")
    fv_bin+=("$rest")
    [ -n "$rest" ] || need_build=1
done
variants=${#fv_bin[@]}
same_binary=1
for ((i = 1; i < variants; i++)); do
    [ "${fv_bin[i]}" = "${fv_bin[0]}" ] || same_binary=0
done
for ((i = 0; i < variants; i++)); do
    label=folvane
    [ -z "${fv_env[i]}" ] || label+=" ${fv_env[i]}"
    [ "$same_binary" = 1 ] || label+=" (${fv_bin[i]:-built here})"
    n=1
    for ((j = 0; j < i; j++)); do
        [[ ${fv_label[j]} != "$label" && ${fv_label[j]} != "$label #"* ]] || n=$((n + 1))
    done
    [ "$n" = 1 ] || label+=" #$n"
    fv_label+=("$label")
    if [ -n "${fv_bin[i]}" ] && ! command -v "${fv_bin[i]}" >/dev/null; then
        echo "trees.sh: --folvane: ${fv_bin[i]} is not an executable program" >&2
        exit 2
    fi
done

# ---------------------------------------------------------------- tools
needed=(cc cat find xargs /usr/bin/time)
[ "$need_build" = 0 ] || needed+=(cmake)
for tool in "${needed[@]}"; do
    command -v "$tool" >/dev/null || { echo "trees.sh: $tool is needed" >&2; exit 2; }
done
peers=()
for tool in rhash 7zz b3sum; do
    if command -v "$tool" >/dev/null; then
        peers+=("$tool")
    else
        echo "trees.sh: $tool is not installed; its column is left out" >&2
    fi
done

# ---------------------------------------------------------------- cold
# drop_caches: writes the dirty pages out and drops the page cache, the
# directory entries and the inodes; stops the script when it cannot.
drop_caches() {
    sync
    if ! { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
        echo "trees.sh: --cold: cannot drop the page cache (writing 3 to /proc/sys/vm/drop_caches failed); no cold figures" >&2
        exit 2
    fi
}
if [ "$cold" = 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "trees.sh: --cold: dropping the page cache needs root; no cold figures" >&2
        exit 2
    fi
    fs_type=$(df -PT "$base_dir" | awk 'NR == 2 { print $2 }')
    case $fs_type in
    tmpfs | ramfs)
        echo "trees.sh: --cold: $base_dir is on $fs_type, whose files stay in memory; give --dir on a disk" >&2
        exit 2 ;;
    esac
    drop_caches
fi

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
if [ "$cold" = 1 ]; then
    echo "Mode: cold (page cache dropped before each run of each command; no warm-up)"
else
    echo "Mode: warm (trees cached, one warm-up run of each command)"
fi
echo "Runs: $runs, median shown; read size of the floor: $READ_SIZE bytes"
for ((i = 0; i < variants; i++)); do
    echo "Variant \"${fv_label[i]}\": ${fv_env[i]:+${fv_env[i]} }${fv_bin[i]:-folvane built here}"
done
peer_versions=()
for tool in "${peers[@]}"; do
    case $tool in
    rhash) peer_versions+=("$(rhash --version 2>/dev/null | head -1)") ;;
    7zz) peer_versions+=("$(7zz 2>/dev/null | sed -n 's/^\(7-Zip[^:]*[^: ]\) *:.*/\1/p' | head -1)") ;;
    b3sum) peer_versions+=("$(b3sum --version 2>/dev/null | head -1)") ;;
    esac
done
if [ ${#peer_versions[@]} -gt 0 ]; then
    line=${peer_versions[0]}
    for ((i = 1; i < ${#peer_versions[@]}; i++)); do line+="; ${peer_versions[i]}"; done
    echo "Peers: $line"
fi

# ---------------------------------------------------------------- tools
if [ "$need_build" = 1 ]; then
    echo "== Building folvane (Release)"
    cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
        -DFOLVANE_TESTS=OFF -DFOLVANE_BENCHMARKS=OFF >/dev/null
    cmake --build "$work/build" -j"$(nproc)" --target folvane >/dev/null
    for ((i = 0; i < variants; i++)); do
        [ -n "${fv_bin[i]}" ] || fv_bin[i]=$work/build/folvane
    done
fi
cc -O2 -o "$work/read_floor" "$here/read_floor.c"
floor=$work/read_floor
cc -O2 -pthread -o "$work/parallel_reader" "$here/parallel_reader.c"
reader=$work/parallel_reader
reader_threads=1   # the count of the tree being timed, chosen by pick_reader_threads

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

# export_env INDEX: puts the NAME=VALUE words of variant INDEX into the
# environment; called in a subshell.
export_env() {
    local words a
    read -r -a words <<<"${fv_env[$1]}"
    # shellcheck disable=SC2163 # each word is NAME=VALUE
    for a in ${words[@]+"${words[@]}"}; do export "$a"; done
}

# run_folvane INDEX TARGET: variant INDEX with its environment; called in a
# subshell, which it replaces.
run_folvane() {
    export_env "$1"
    exec "${fv_bin[$1]}" "$2"
}

# run_tool NAME TARGET: one run, output discarded; fails when the tool does.
# NAME is fvI for folvane variant I, a peer, cat, floor or reader.
run_tool() {
    case $1 in
    fv*) (run_folvane "${1#fv}" "$2") ;;
    rhash) rhash -r --crc32 "$2" ;;
    7zz) 7zz h "$2" ;;
    b3sum) find "$2" -type f -print0 | xargs -0 b3sum ;;
    cat) cat "$2" ;;
    floor) "$floor" -b "$READ_SIZE" "$2" ;;
    reader) "$reader" -o -t "$reader_threads" -b "$READ_SIZE" "$2" ;;
    esac >/dev/null 2>&1
}

# column NAME: the short name of a command in the ratios and the summary.
column() {
    case $1 in
    fv*) echo "${fv_label[${1#fv}]}" ;;
    rhash) echo "rhash -r --crc32" ;;
    7zz) echo "7zz h" ;;
    reader) echo "parallel_reader -t $reader_threads" ;;
    *) echo "$1" ;;
    esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Medians of every tree, for the summary: med_all[TREE,NAME] in seconds.
declare -A med_all=()
tree_titles=()
tree_floors=()
tree_readers=()   # the parallel floor's thread count of each tree, or empty

# pick_reader_threads TARGET: runs parallel_reader with every count of
# READER_THREADS, READER_RUNS times each, shows the medians and sets
# reader_threads to the count of the best one.
pick_reader_threads() {
    local target=$1 t r t0 t1 m best='' best_m='' line="  parallel_reader -o medians:"
    for t in $READER_THREADS; do
        reader_threads=$t
        : >"$work/times.reader$t"
        for ((r = 0; r < READER_RUNS; r++)); do
            [ "$cold" = 0 ] || drop_caches
            t0=$(now)
            run_tool reader "$target" || echo "trees.sh: parallel_reader -t $t failed on $target" >&2
            t1=$(now)
            awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/times.reader$t"
        done
        m=$(median <"$work/times.reader$t")
        line+=$(awk -v m="$m" -v t="$t" 'BEGIN { printf " -t %s %.1f ms;", t, m * 1000 }')
        if [ -z "$best" ] || awk -v a="$m" -v b="$best_m" 'BEGIN { exit !(a < b) }'; then
            best=$t best_m=$m
        fi
    done
    reader_threads=$best
    echo "$line best -t $best"
}

# compare TITLE FLOOR_NAME TARGET_OF_FLOOR TARGET [reader]: times the
# folvane variants, the peers and the floor side by side, and with `reader`
# the parallel floor at its best thread count.
compare() {
    local title=$1 floor_name=$2 floor_target=$3 target=$4 with_reader=${5:-}
    local names=() name r t0 t1 i tree=${#tree_titles[@]}
    for ((i = 0; i < variants; i++)); do names+=("fv$i"); done
    names+=(${peers[@]+"${peers[@]}"} "$floor_name")
    [ -z "$with_reader" ] || names+=(reader)
    declare -A failed=()
    tree_titles+=("$title")
    tree_floors+=("$floor_name")
    echo
    echo "== $title"
    if [ "$cold" = 0 ]; then
        "$floor" "$target" 2>/dev/null || true   # into the page cache
    fi
    [ -z "$with_reader" ] || pick_reader_threads "$target"
    tree_readers+=("${with_reader:+$reader_threads}")
    for name in "${names[@]}"; do
        local on=$target
        [ "$name" = "$floor_name" ] && on=$floor_target
        if [ "$cold" = 0 ] && ! run_tool "$name" "$on"; then
            echo "trees.sh: $(column "$name") failed on $on" >&2
            failed[$name]=1
        fi
        : >"$work/times.$name"
    done
    for ((r = 0; r < runs; r++)); do
        for name in "${names[@]}"; do
            local on=$target
            [ "$name" = "$floor_name" ] && on=$floor_target
            [ "$cold" = 0 ] || drop_caches
            t0=$(now)
            if ! run_tool "$name" "$on" && [ -z "${failed[$name]:-}" ]; then
                echo "trees.sh: $(column "$name") failed on $on" >&2
                failed[$name]=1
            fi
            t1=$(now)
            awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/times.$name"
        done
    done
    declare -A med
    for name in "${names[@]}"; do
        med[$name]=$(median <"$work/times.$name")
        med_all[$tree,$name]=${med[$name]}
    done
    local label
    for name in "${names[@]}"; do
        case $name in
        fv*) label="${fv_label[${name#fv}]}: ${fv_env[${name#fv}]:+${fv_env[${name#fv}]} }${fv_bin[${name#fv}]} $target" ;;
        rhash) label="rhash -r --crc32 $target" ;;
        7zz) label="7zz h $target" ;;
        b3sum) label="find $target -type f -print0 | xargs -0 b3sum" ;;
        cat) label="cat $floor_target (floor)" ;;
        floor) label="read_floor -b $READ_SIZE $target (floor)" ;;
        reader) label="parallel_reader -o -t $reader_threads -b $READ_SIZE $target (parallel floor)" ;;
        esac
        awk -v m="${med[$name]}" -v l="$label" 'BEGIN { printf "  %9.1f ms  %s\n", m * 1000, l }'
    done
    local other line
    for ((i = 0; i < variants; i++)); do
        line="  ratios of ${fv_label[i]}:"
        for other in "$floor_name" ${peers[@]+"${peers[@]}"} ${with_reader:+reader} \
            $([ "$i" = 0 ] || echo fv0); do
            line+=$(awk -v a="${med[fv$i]}" -v b="${med[$other]}" -v n="$(column "$other")" \
                'BEGIN { printf "   /%s %.2f", n, a / b }')
        done
        echo "$line"
    done
}

# summary: the medians of every tree as one Markdown table, the folvane
# variants first, then the floor, the peers and the parallel floor (its
# thread count beside its time; a dash where it did not run), then the ratios.
summary() {
    local t i other line head rule floor_name
    local others=(floor ${peers[@]+"${peers[@]}"} reader)
    echo
    echo "== Summary (median ms; ratios of the medians)"
    head="| tree |"
    for ((i = 0; i < variants; i++)); do head+=" ${fv_label[i]} |"; done
    for other in "${others[@]}"; do head+=" $(summary_column "$other") |"; done
    for ((i = 0; i < variants; i++)); do
        for other in "${others[@]}"; do head+=" ${fv_label[i]} / $(summary_column "$other") |"; done
        [ "$i" = 0 ] || head+=" ${fv_label[i]} / ${fv_label[0]} |"
    done
    rule=$(echo "$head" | sed 's/[^|]*|/ ---: |/g; s/^ ---: |/|/; s/^| ---: |/| --- |/')
    echo "$head"
    echo "$rule"
    for ((t = 0; t < ${#tree_titles[@]}; t++)); do
        floor_name=${tree_floors[t]}
        line="| ${tree_titles[t]} |"
        for ((i = 0; i < variants; i++)); do
            line+=$(awk -v m="${med_all[$t,fv$i]}" 'BEGIN { printf " %.1f ms |", m * 1000 }')
        done
        for other in "${others[@]}"; do
            [ "$other" = floor ] && other=$floor_name
            if [ -z "${med_all[$t,$other]:-}" ]; then
                line+=" – |"
                continue
            fi
            line+=$(awk -v m="${med_all[$t,$other]}" -v c="$other" -v n="${tree_readers[t]}" \
                'BEGIN { printf " %.1f ms%s |", m * 1000,
                         c == "cat" ? " (`cat`)" : c == "reader" ? " (-t " n ")" : "" }')
        done
        for ((i = 0; i < variants; i++)); do
            for other in "${others[@]}" $([ "$i" = 0 ] || echo fv0); do
                [ "$other" = floor ] && other=$floor_name
                if [ -z "${med_all[$t,$other]:-}" ]; then
                    line+=" – |"
                    continue
                fi
                line+=$(awk -v a="${med_all[$t,fv$i]}" -v b="${med_all[$t,$other]}" \
                    'BEGIN { printf " %.2f |", a / b }')
            done
        done
        echo "$line"
    done
}

# summary_column NAME: the heading of a column of the summary.
summary_column() {
    case $1 in
    reader) echo "parallel floor" ;;
    *) column "$1" ;;
    esac
}

# peak_kib INDEX TREE: the peak memory of variant INDEX on TREE, in KiB.
peak_kib() {
    (
        export_env "$1"
        /usr/bin/time -v "${fv_bin[$1]}" "$2" 2>&1 >/dev/null |
            awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
    )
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
compare "(b) $SMALL_FILES files of 1 KiB" floor "$work/b" "$work/b" reader
compare "(c) copy of $INCLUDE_TREE" floor "$work/c" "$work/c" reader
rm -rf "$work/a" "$work/b"

summary

# ---------------------------------------------------------------- memory
echo
echo "== Peak memory of folvane (Maximum resident set size, /usr/bin/time -v)"
small_kib=() large_kib=()
"$work/make_tree" "$work/m1" $((MEMORY_SMALL / 1000)) 1000 0
for ((i = 0; i < variants; i++)); do small_kib+=("$(peak_kib "$i" "$work/m1")"); done
rm -rf "$work/m1"
"$work/make_tree" "$work/m2" $((MEMORY_LARGE / 1000)) 1000 0
for ((i = 0; i < variants; i++)); do large_kib+=("$(peak_kib "$i" "$work/m2")"); done
rm -rf "$work/m2"
for ((i = 0; i < variants; i++)); do
    [ "$variants" = 1 ] || echo "  ${fv_label[i]}:"
    printf "  %9s KiB  %s empty files, 1,000 a directory\n" "${small_kib[i]}" "$MEMORY_SMALL"
    printf "  %9s KiB  %s empty files, 1,000 a directory\n" "${large_kib[i]}" "$MEMORY_LARGE"
    echo "  difference: $((large_kib[i] - small_kib[i])) KiB"
done
