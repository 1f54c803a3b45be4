#!/usr/bin/env bash
# folvane.exe under Wine at several numbers of threads, the programs taking
# turns run by run, so that a machine whose load changes over the minutes
# weighs on every program alike:
#
#   bench/wine_threads.sh [--runs N] [--files N] [--threads "LIST"] EXE [EXE...]
#
# The tree: FILES files of 1 KiB (default 4,000) in folders of 100, in a
# scratch folder mapped as drive D of a scratch Wine prefix, removed
# afterwards. For each number of threads of LIST (default "unset 1 2 8";
# "unset" leaves FOLVANE_THREADS out, the program's own choice), each EXE
# runs once to warm up, then RUNS times (default 9), every EXE and every
# number of threads in turn within a round. Printed: the median, least and
# most seconds of each, and the median CPU seconds a run took, the
# program's and Wine's server's together (its server answers the program's
# calls one at a time): on a shared machine whose load comes and goes, the
# CPU time moves far less than the time on the clock. Wine's server is kept
# running between runs. The figures are Wine's, on this machine: they say
# nothing about Windows.
set -euo pipefail
runs=9
files=4000
threads="unset 1 2 8"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--runs N] [--files N] [--threads LIST] EXE [EXE...]" >&2; exit 64; }
for tool in wine wineserver python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 1; }
done

. "$(dirname "$0")/wine_prefix.sh"
wine_scratch_prefix wine-threads "$@"

python3 - "$work/d" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
block = bytes(range(256)) * 4
for n in range(files):
    folder = os.path.join(root, "many", "dir%03d" % (n // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%03d.bin" % (n % 100)), "wb") as out:
        out.write(block)
PY

wineserver -p
# The first call starts Wine's own processes, and may end with status 1.
wine cmd /c exit >/dev/null 2>&1 || true
python3 - "$runs" "$work/programs" "$threads" "$WINEPREFIX" "${names[@]}" <<'PY'
import os, resource, statistics, subprocess, sys, time
runs, programs, threads, prefix = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(), sys.argv[4]
names = sys.argv[5:]

def server_pid():
    """The pid of this prefix's Wine server."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0"):
                    return pid
        except OSError:
            pass
    return None

def server_cpu(pid):
    """Seconds of CPU Wine's server has taken so far."""
    with open("/proc/%s/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

server = server_pid()
cases = [(t, n) for t in threads for n in names]
times = {c: [] for c in cases}
cpu = {c: [] for c in cases}
for round in range(runs + 1):           # round 0 warms up
    for t, n in cases:
        env = dict(os.environ)
        env.pop("FOLVANE_THREADS", None)
        if t != "unset":
            env["FOLVANE_THREADS"] = t
        cpu_before = children_cpu() + (server_cpu(server) if server else 0)
        began = time.perf_counter()
        subprocess.run(["wine", os.path.join(programs, n), "D:/many"], env=env,
                       stdout=subprocess.DEVNULL, check=True)
        if round:
            times[(t, n)].append(time.perf_counter() - began)
            cpu[(t, n)].append(children_cpu() + (server_cpu(server) if server else 0) - cpu_before)
print("%-8s %-28s %8s %8s %8s %8s" % ("threads", "program", "median", "least", "most", "CPU"))
for t, n in cases:
    v = times[(t, n)]
    print("%-8s %-28s %8.3f %8.3f %8.3f %8.3f" % (t, n, statistics.median(v), min(v), max(v),
                                                  statistics.median(cpu[(t, n)])))
if not server:
    print("(Wine's server not found: CPU is the program's alone)")
PY
