# Sourced by the Wine benchmarks: a scratch Wine prefix with a scratch
# folder mapped as its drive D, both removed when the script ends, and the
# programs to time copied in under names that tell them apart.
#
#   wine_scratch_prefix LABEL EXE...
#
# Sets `work` (the scratch folder: d/ is drive D, programs/ holds the
# copies), WINEPREFIX and the rest of Wine's environment, and `names` (each
# EXE's copy in programs/, named after its build folder and file name).
wine_scratch_prefix() {
  local label=$1 exe name
  shift
  work=$(mktemp -d "${TMPDIR:-/tmp}/folvane-$label.XXXXXX")
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir "$work/d" "$work/programs"
  wine wineboot -i >/dev/null 2>&1
  wineserver -w
  ln -s "$work/d" "$WINEPREFIX/dosdevices/d:"
  names=()
  for exe in "$@"; do
    name=$(basename "$(dirname "$(readlink -f "$exe")")")-$(basename "$exe")
    cp "$exe" "$work/programs/$name"
    names+=("$name")
  done
}
