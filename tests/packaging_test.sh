#!/bin/sh
# Makes the packages of the build in $1 into a scratch directory and checks
# that each holds the programs and their manual pages, and that the programs
# in the archive run. Exit status 77 (skipped) where cpack cannot run.
set -eu
build=$1
command -v cpack >/dev/null || { echo "no cpack"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }

archive=$(ls "$scratch"/folvane-*.tar.gz)
tar tzf "$archive" >"$scratch/tgz.list"
for wanted in bin/folvane share/man/man1/folvane.1 bin/folvane-compare \
    share/man/man1/folvane-compare.1; do
  grep -q "/$wanted\$" "$scratch/tgz.list" || { echo "missing from $archive: $wanted"; exit 1; }
done
mkdir "$scratch/unpacked"
tar xzf "$archive" -C "$scratch/unpacked"
"$scratch"/unpacked/folvane-*/bin/folvane -h | grep -q "Usage:  folvane" ||
  { echo "the program in $archive does not run"; exit 1; }
"$scratch"/unpacked/folvane-*/bin/folvane-compare --help | grep -q "Usage:  folvane-compare" ||
  { echo "folvane-compare in $archive does not run"; exit 1; }

if command -v dpkg-deb >/dev/null; then
  deb=$(ls "$scratch"/folvane_*.deb)
  dpkg-deb -c "$deb" >"$scratch/deb.list"
  for wanted in usr/bin/folvane usr/share/man/man1/folvane.1 usr/bin/folvane-compare \
      usr/share/man/man1/folvane-compare.1; do
    grep -q "\./$wanted\$" "$scratch/deb.list" || { echo "missing from $deb: $wanted"; exit 1; }
  done
  dpkg-deb -f "$deb" Package Version Depends
fi
echo "packages: $(ls "$scratch" | grep -E '\.(deb|tar\.gz)$' | tr '\n' ' ')"
