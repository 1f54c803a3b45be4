#!/usr/bin/env bash
# folvane-mpi beside folvane: whole runs on this machine, then runs on a
# file system made to behave as a network one, seen from each rank's node.
#
#   bench/mpi.sh [--quick] [--cold] [--dir DIR] [--build BUILD] [--runs N]
#
# Trees, built under DIR (default $TMPDIR, else /tmp) and removed afterwards:
#   (b) SMALL_FILES files of 1 KiB in SMALL_DIRS directories (100000 in 1000)
#   (c) a copy of INCLUDE_TREE without its symbolic links    (/usr/include)
#   (s) SIM_FILES files of SIM_SIZE bytes in SIM_DIRS directories, for the
#       simulated network                                    (2000, 131072, 20)
# --quick makes (b) and (s) ten times smaller and takes 1 run instead of RUNS
# (default 3).
#
# This machine: folvane and `mpirun -np N folvane-mpi` for N in LOCAL_RANKS
# (1 2 4) on (b) and (c), warm (each tree read once before), or with --cold
# from the disk (the page cache dropped before every run: root, DIR on a
# disk). The median of the runs, in seconds.
#
# Simulated network: bench/remote_fs_shim.c preloaded into every rank (and
# into folvane alone): each open waits LATENCY_US microseconds (500), each
# process reads at MIB_PER_SECOND MiB/s at most (100), as one client node of
# a file server; N in SIM_RANKS (1 2 4 8 16 32 64), oversubscribed on this
# machine's cores. With N ranks there are N - 1 readers: where the time stops
# falling, rank 0 (listing every directory, taking every CRC in order) sets
# the pace. The row "start and end" is folvane-mpi on an empty directory:
# what mpirun takes to start and end N processes here, which a run of the
# tree pays as well.
#
# --summary beside the full report: on (b), warm, for N in LOCAL_RANKS,
# `folvane-mpi`, `folvane-mpi --summary` and the same on an empty directory
# (what starting and ending the ranks takes) run by turns SUMMARY_RUNS times
# (default 5, 1 with --quick), the median of each; the summary's run values
# are checked against folvane's report.
#
# Worker listings: on (b), warm, for N in LOCAL_RANKS above 1, folvane-mpi
# as it is and with FOLVANE_MPI_LISTINGS=0 (rank 0 lists every directory,
# its own threads listing ahead) by turns, SUMMARY_RUNS times, medians.
#
# SIMULATE=0 leaves the simulated network out; SUMMARY=0 the summary;
# LISTINGS=0 the worker listings.
#
# Every report is compared with folvane's; a difference stops the script.
# Needs mpirun, a C compiler and a build with folvane-mpi (BUILD, default
# build).
set -euo pipefail

QUICK=0 COLD=0 DIR=${TMPDIR:-/tmp} BUILD=build RUNS=3
while [ $# -gt 0 ]; do
  case $1 in
    --quick) QUICK=1 ;;
    --cold) COLD=1 ;;
    --dir) DIR=$2; shift ;;
    --build) BUILD=$2; shift ;;
    --runs) RUNS=$2; shift ;;
    *) echo "usage: $0 [--quick] [--cold] [--dir DIR] [--build BUILD] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
SMALL_FILES=${SMALL_FILES:-100000} SMALL_DIRS=${SMALL_DIRS:-1000}
SIM_FILES=${SIM_FILES:-2000} SIM_DIRS=${SIM_DIRS:-20} SIM_SIZE=${SIM_SIZE:-131072}
INCLUDE_TREE=${INCLUDE_TREE:-/usr/include}
LOCAL_RANKS=${LOCAL_RANKS:-"1 2 4"} SIM_RANKS=${SIM_RANKS:-"1 2 4 8 16 32 64"}
LATENCY_US=${LATENCY_US:-500} MIB_PER_SECOND=${MIB_PER_SECOND:-100}
if [ $QUICK = 1 ]; then
  SMALL_FILES=$((SMALL_FILES / 10)) SMALL_DIRS=$((SMALL_DIRS / 10))
  SIM_FILES=$((SIM_FILES / 10)) SIM_DIRS=$((SIM_DIRS / 10)) RUNS=1 SUMMARY_RUNS=1
fi
SUMMARY_RUNS=${SUMMARY_RUNS:-5}
FOLVANE=$(realpath "$BUILD/folvane") FOLVANE_MPI=$(realpath "$BUILD/folvane-mpi")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "$DIR/folvane-mpi-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Ranks waiting for a message give up their CPU: there are more ranks than
# CPUs here.
MPIRUN=(mpirun --oversubscribe --mca mpi_yield_when_idle 1)
[ "$(id -u)" = 0 ] && MPIRUN+=(--allow-run-as-root)

cc -O2 -shared -fPIC -o "$WORK/remote_fs_shim.so" "$HERE/remote_fs_shim.c" -ldl -lpthread

make_files() {   # DIR FILES DIRS SIZE
  python3 - "$@" <<'PY'
import os, sys
root, files, dirs, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
block = os.urandom(size)
for d in range(dirs):
    os.makedirs(os.path.join(root, "d%d" % d))
    for f in range(files // dirs):
        with open(os.path.join(root, "d%d" % d, "f%d" % f), "wb") as out:
            out.write(block[:size - 8] + b"%08d" % f)
PY
}

drop_caches() {
  if [ $COLD = 1 ]; then
    sync
    echo 3 > /proc/sys/vm/drop_caches || { echo "cannot drop the page cache" >&2; exit 1; }
  fi
}

# seconds COMMAND...: the wall time of one run, its report in $WORK/out.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > "$WORK/out" 2> "$WORK/err" || true
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.2f", $2 - $1}'
}

median() { tr ' ' '\n' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# time_runs LABEL REFERENCE COMMAND...: the median over RUNS, the report
# checked against REFERENCE.
time_runs() {
  local label=$1 reference=$2 times="" run
  shift 2
  for ((run = 0; run < RUNS; run++)); do
    drop_caches
    times="$times $(seconds "$@")"
    if [ -n "$reference" ] && ! cmp -s "$WORK/out" "$reference"; then
      echo "$label: the report differs from folvane's" >&2
      exit 1
    fi
  done
  printf '  %-34s %8s s\n' "$label" "$(echo $times | median)"
}

local_runs() {   # TREE NAME
  local tree=$1 name=$2 n
  echo "$name ($(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1)), $([ $COLD = 1 ] && echo cold || echo warm):"
  [ $COLD = 1 ] || "$FOLVANE" "$tree" > /dev/null 2>&1 || true
  "$FOLVANE" "$tree" > "$WORK/reference" 2> /dev/null || true
  time_runs "folvane" "$WORK/reference" "$FOLVANE" "$tree"
  for n in $LOCAL_RANKS; do
    time_runs "folvane-mpi, $n ranks" "$WORK/reference" "${MPIRUN[@]}" -np "$n" "$FOLVANE_MPI" "$tree"
  done
}

# summary_runs TREE NAME: the full report and --summary by turns.
summary_runs() {
  local tree=$1 name=$2 n run full summary empty
  echo "$name, warm: the full report and --summary by turns ($SUMMARY_RUNS runs, median):"
  "$FOLVANE" "$tree" > "$WORK/reference" 2> /dev/null || true
  sed -n '/^Total Files:/,$p' "$WORK/reference" > "$WORK/reference-values"
  for n in $LOCAL_RANKS; do
    full="" summary="" empty=""
    for ((run = 0; run < SUMMARY_RUNS; run++)); do
      full="$full $(seconds "${MPIRUN[@]}" -np "$n" "$FOLVANE_MPI" "$tree")"
      cmp -s "$WORK/out" "$WORK/reference" || { echo "$n ranks: the report differs from folvane's" >&2; exit 1; }
      summary="$summary $(seconds "${MPIRUN[@]}" -np "$n" "$FOLVANE_MPI" --summary "$tree")"
      sed -n '/^Total Files:/,$p' "$WORK/out" | cmp -s - "$WORK/reference-values" ||
        { echo "$n ranks: the summary's run values differ from folvane's" >&2; exit 1; }
      empty="$empty $(seconds "${MPIRUN[@]}" -np "$n" "$FOLVANE_MPI" --summary "$WORK/empty")"
    done
    printf '  %-34s %8s s\n' "folvane-mpi, $n ranks" "$(echo $full | median)"
    printf '  %-34s %8s s\n' "folvane-mpi --summary, $n ranks" "$(echo $summary | median)"
    printf '  %-34s %8s s\n' "  start and end, $n ranks" "$(echo $empty | median)"
  done
}

# listing_runs TREE NAME: worker listings on and off by turns.
listing_runs() {
  local tree=$1 name=$2 n run on off
  echo "$name, warm: worker listings on and off by turns ($SUMMARY_RUNS runs, median):"
  "$FOLVANE" "$tree" > "$WORK/reference" 2> /dev/null || true
  for n in $LOCAL_RANKS; do
    [ "$n" -gt 1 ] || continue
    on="" off=""
    for ((run = 0; run < SUMMARY_RUNS; run++)); do
      on="$on $(seconds "${MPIRUN[@]}" -np "$n" "$FOLVANE_MPI" "$tree")"
      cmp -s "$WORK/out" "$WORK/reference" || { echo "$n ranks: the report differs" >&2; exit 1; }
      off="$off $(seconds env FOLVANE_MPI_LISTINGS=0 "${MPIRUN[@]}" -x FOLVANE_MPI_LISTINGS \
                  -np "$n" "$FOLVANE_MPI" "$tree")"
      cmp -s "$WORK/out" "$WORK/reference" || { echo "$n ranks: the report differs" >&2; exit 1; }
    done
    printf '  %-34s %8s s\n' "folvane-mpi, $n ranks" "$(echo $on | median)"
    printf '  %-34s %8s s\n' "  FOLVANE_MPI_LISTINGS=0" "$(echo $off | median)"
  done
}

echo "Building the trees under $WORK ..."
make_files "$WORK/small" "$SMALL_FILES" "$SMALL_DIRS" 1024
mkdir "$WORK/include"
cp -r "$INCLUDE_TREE/." "$WORK/include"
find "$WORK/include" -type l -delete
[ "${SIMULATE:-1}" = 1 ] && make_files "$WORK/sim" "$SIM_FILES" "$SIM_DIRS" "$SIM_SIZE"
mkdir "$WORK/empty"

echo "This machine: $(nproc) CPUs, runs: $RUNS (median)"
local_runs "$WORK/small" "(b) $SMALL_FILES x 1 KiB"
[ "${SUMMARY:-1}" = 0 ] || [ $COLD = 1 ] || summary_runs "$WORK/small" "(b) $SMALL_FILES x 1 KiB"
[ "${LISTINGS:-1}" = 0 ] || [ $COLD = 1 ] || listing_runs "$WORK/small" "(b) $SMALL_FILES x 1 KiB"
local_runs "$WORK/include" "(c) copy of $INCLUDE_TREE"

[ "${SIMULATE:-1}" = 1 ] || exit 0
COLD=0
echo "Simulated network (each open +$LATENCY_US us, $MIB_PER_SECOND MiB/s per process) on (s): $SIM_FILES x $SIM_SIZE bytes in $SIM_DIRS directories:"
"$FOLVANE" "$WORK/sim" > "$WORK/reference" 2> /dev/null || true
SIM_ENV=(LD_PRELOAD="$WORK/remote_fs_shim.so" FOLVANE_BENCH_LATENCY_US=$LATENCY_US
         FOLVANE_BENCH_MIB_PER_SECOND=$MIB_PER_SECOND FOLVANE_IO_URING=0)
time_runs "folvane" "$WORK/reference" env "${SIM_ENV[@]}" "$FOLVANE" "$WORK/sim"
EXPORTS=()
for v in "${SIM_ENV[@]}"; do EXPORTS+=(-x "$v"); done
for n in $SIM_RANKS; do
  time_runs "folvane-mpi, $n ranks" "$WORK/reference" "${MPIRUN[@]}" "${EXPORTS[@]}" -np "$n" \
    "$FOLVANE_MPI" "$WORK/sim"
  time_runs "  start and end, $n ranks" "" "${MPIRUN[@]}" "${EXPORTS[@]}" -np "$n" \
    "$FOLVANE_MPI" "$WORK/empty"
done
