# Sourced by the other scripts: installs the Debian packages a script needs
# when any is missing (as root), or says what to install. Recommends are
# left out: they would bring image and font libraries no build here uses.
#   ensure_packages SCRIPT_NAME PACKAGE...
ensure_packages() {
  local who=$1 p
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "$who: missing packages: ${missing[*]}; run as root or: sudo apt-get install ${missing[*]}" >&2
    exit 2
  fi
  echo "$who: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { echo "$who: could not install ${missing[*]}" >&2; exit 2; }
}
