#!/bin/sh
# Makes the packages of the build in $1 into a scratch directory and checks
# that each holds the programs, their manual pages (compressed), the
# copyright and the change log, that the programs in the archive run, and
# that the Debian package is made by the book: stripped programs, a
# maintainer with an address, a description in lines that fit, and no
# error from lintian where it is installed. Exit status 77 (skipped) where
# cpack cannot run.
set -eu
build=$1
command -v cpack >/dev/null || { echo "no cpack"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }

# Where gzip was found the manual pages and the change log are compressed.
man=1.gz changelog=changelog.gz
grep -q '^FOLVANE_GZIP:FILEPATH=.*NOTFOUND' "$build/CMakeCache.txt" && man=1 changelog=changelog
files="bin/folvane share/man/man1/folvane.$man bin/folvane-compare
  share/man/man1/folvane-compare.$man share/doc/folvane/copyright
  share/doc/folvane/$changelog"

archive=$(ls "$scratch"/folvane-*.tar.gz)
tar tzf "$archive" >"$scratch/tgz.list"
for wanted in $files; do
  grep -q "/$wanted\$" "$scratch/tgz.list" || { echo "missing from $archive: $wanted"; exit 1; }
done
mkdir "$scratch/unpacked"
tar xzf "$archive" -C "$scratch/unpacked"
"$scratch"/unpacked/folvane-*/bin/folvane -h | grep -q "Usage:  folvane" ||
  { echo "the program in $archive does not run"; exit 1; }
"$scratch"/unpacked/folvane-*/bin/folvane-compare --help | grep -q "Usage:  folvane-compare" ||
  { echo "folvane-compare in $archive does not run"; exit 1; }
if [ "$man" = 1.gz ]; then
  gzip -dc "$scratch"/unpacked/folvane-*/share/man/man1/folvane.1.gz | grep -q '^\.SH EXIT STATUS' ||
    { echo "the compressed manual page in $archive is not the manual"; exit 1; }
fi

# A program with its symbol table left in is not stripped.
for program in folvane folvane-compare; do
  if command -v readelf >/dev/null &&
      readelf -S "$scratch"/unpacked/folvane-*/bin/$program | grep -q '\.symtab'; then
    echo "$program in $archive is not stripped"; exit 1
  fi
done

if command -v dpkg-deb >/dev/null; then
  deb=$(ls "$scratch"/folvane_*.deb)
  dpkg-deb -c "$deb" >"$scratch/deb.list"
  for wanted in $files; do
    grep -q "\./usr/$wanted\$" "$scratch/deb.list" || { echo "missing from $deb: usr/$wanted"; exit 1; }
  done
  dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<]+ <[^@> ]+@[^@> ]+\.[^@> ]+>$' ||
    { echo "$deb: the maintainer has no address: $(dpkg-deb -f "$deb" Maintainer)"; exit 1; }
  dpkg-deb -f "$deb" Description >"$scratch/description"
  [ "$(wc -l <"$scratch/description")" -ge 3 ] ||
    { echo "$deb: the description is not wrapped:"; cat "$scratch/description"; exit 1; }
  if awk 'length($0) >= 80 { exit 1 }' "$scratch/description"; then :; else
    echo "$deb: a line of the description has 80 columns or more"; exit 1
  fi
  if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
    if grep -q '^E: ' "$scratch/lintian.log"; then
      echo "lintian finds errors in $deb:"; grep '^E: ' "$scratch/lintian.log"; exit 1
    fi
    echo "lintian: $(grep -c '^[WI]: ' "$scratch/lintian.log" || true) warnings and notes, no error"
  else
    echo "lintian not installed (Debian: apt-get install lintian): the package is not checked by it"
  fi
  dpkg-deb -f "$deb" Package Version Depends
fi
echo "packages: $(ls "$scratch" | grep -E '\.(deb|tar\.gz)$' | tr '\n' ' ')"
