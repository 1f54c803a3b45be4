# Sourced by the scripts that build and test: checks Debian packages, and
# installs the missing ones when running as root with apt-get; otherwise
# stops at once with the command that installs them.
#
#   need_packages WHO WHAT PACKAGE...
#
# WHO names the script in messages, WHAT says what needs the packages. A
# package written A|B is there when either is. On systems without dpkg
# nothing is checked.

package_installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "install ok installed"
}

need_packages() {
  local who=$1 what=$2 missing=() p alternative found
  shift 2
  command -v dpkg-query >/dev/null 2>&1 || return 0
  for p in "$@"; do
    found=0
    for alternative in ${p//|/ }; do
      package_installed "$alternative" && found=1
    done
    [ "$found" = 1 ] || missing+=("${p%%|*}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "$who: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
  else
    echo "$who: $what needs packages that are not installed; run" >&2
    echo "    sudo apt-get install ${missing[*]}" >&2
    echo "and then this script again." >&2
    exit 1
  fi
}
