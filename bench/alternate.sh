#!/usr/bin/env bash
# Commands timed in turns, run by run, and the median of each: for trees
# kept between runs (bench/trees.sh builds its trees anew each time).
#
#   bench/alternate.sh [--cold] [--runs N] LABEL COMMAND [LABEL COMMAND]...
#
# Each COMMAND is one shell command line, its output to /dev/null. Warm (the
# default): each command runs once untimed before each timed run of it.
# --cold: `sync; echo 3 > /proc/sys/vm/drop_caches` before each run of each
# command (root only; the script stops when it cannot drop the cache).
# Prints, for each label, the median and the runs in seconds.
#
# For example, 100,000 files of 1 KiB made by the tree maker of
# bench/trees.sh (`make_tree TREE 1000 100 1024`):
#
#   bench/alternate.sh --cold --runs 5 ring 'build/folvane TREE' \
#       'no ring' 'FOLVANE_IO_URING=0 build/folvane TREE' \
#       'reader 8' 'parallel_reader -o -t 8 -b 262144 TREE'
set -euo pipefail
export LC_ALL=C
cold=0
runs=5
while [ $# -gt 0 ]; do
    case $1 in
    --cold) cold=1 ;;
    --runs) runs=$2; shift ;;
    *) break ;;
    esac
    shift
done
[ $# -ge 2 ] && [ $(($# % 2)) = 0 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
labels=() commands=()
while [ $# -gt 0 ]; do
    labels+=("$1")
    commands+=("$2")
    shift 2
done
declare -a times
for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < ${#commands[@]}; i++)); do
        if [ "$cold" = 1 ]; then
            sync
            { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null ||
                { echo "alternate.sh: cannot drop the page cache" >&2; exit 2; }
        else
            bash -c "${commands[i]}" >/dev/null 2>&1 || true
        fi
        start=$EPOCHREALTIME
        bash -c "${commands[i]}" >/dev/null 2>&1 || true
        end=$EPOCHREALTIME
        times[i]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }') "
    done
done
for ((i = 0; i < ${#commands[@]}; i++)); do
    median=$(tr ' ' '\n' <<<"${times[i]}" | sed '/^$/d' | sort -n |
        awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    printf '%-24s median %s s  (%s)\n' "${labels[i]}" "$median" "${times[i]% }"
done
