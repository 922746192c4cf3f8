# Sourced by the package tests: one line per check, and a count of the
# checks that failed.
failures=0
ok() { echo "package-test: ok: $*"; }
fail() {
  echo "package-test: FAILED: $*" >&2
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: runs the command, which must succeed.
check() {
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
# same DESCRIPTION GOT WANT: the two files hold the same bytes.
same() {
  if cmp -s "$2" "$3"; then
    ok "$1"
  else
    fail "$1: $2 differs from $3 ($(cmp "$2" "$3" 2>&1 | head -n 1))"
  fi
}
