#!/usr/bin/env bash
# folvane.exe under Wine on two trees that show what Wine's file calls cost:
# many files in a few directories, and one deep chain of directories.
#
#   bench/wine_walk.sh [--runs N] [--levels N] EXE [EXE...]
#
# Trees, built in a scratch folder mapped as drive D of a scratch Wine
# prefix, both removed afterwards:
#   (a) 5,000 files of 1 KiB in 50 directories
#   (b) LEVELS directories one inside the other (default 300), a small file
#       on each
# Each EXE (a folvane.exe built with cmake/mingw-w64.cmake, for example the
# build before and after a change) runs on each tree with hyperfine: one
# warm-up run, then RUNS runs (default 5), the EXEs taking turns; hyperfine
# prints mean and spread. Wine's own start is measured alone (`cmd /c
# exit`) so it can be told apart. The figures are Wine's, on this machine:
# they say nothing about Windows.
set -euo pipefail
runs=5
levels=300
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--runs N] [--levels N] EXE [EXE...]" >&2; exit 64; }
for tool in wine hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 1; }
done

. "$(dirname "$0")/wine_prefix.sh"
wine_scratch_prefix wine-bench "$@"

python3 - "$work/d" "$levels" <<'EOF'
import os, sys
root, levels = sys.argv[1], int(sys.argv[2])
block = bytes(range(256)) * 4
for d in range(50):
    folder = os.path.join(root, "many", "dir%02d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "file%03d.bin" % f), "wb") as out:
            out.write(block)
path = os.path.join(root, "deep")
os.mkdir(path)
for level in range(levels + 1):
    with open(os.path.join(path, "F.TXT"), "w") as out:
        out.write("level %d" % level)
    if level < levels:
        path = os.path.join(path, "L")
        os.mkdir(path)
EOF

wineserver -p
# The first call starts Wine's own processes, and may end with status 1.
wine cmd /c exit >/dev/null 2>&1 || true
hyperfine -N --runs "$runs" --warmup 1 "wine cmd /c exit"
for tree in many deep; do
  commands=()
  for name in "${names[@]}"; do
    commands+=("wine $work/programs/$name D:/$tree")
  done
  hyperfine -N --runs "$runs" --warmup 1 --output null "${commands[@]}"
done
