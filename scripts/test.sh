#!/usr/bin/env bash
# Builds everything and runs every test: the normal suite, the Debian
# package installed for real (as root), the sanitizer builds and the
# bounded fuzz runs. Every part runs, none is skipped; the
# run fails when any part fails, and ends with one line that says how many
# parts passed.
set -uo pipefail
cd "$(dirname "$0")/.."

# What the run leaves in the tree besides the build folders (which
# .gitignore names) must be nothing: every part writes below build*/.
untracked() { git status --porcelain --untracked-files=all 2>/dev/null | grep '^??' || true; }
before=$(untracked)

start=$SECONDS
scripts/setup.sh || { echo "test.sh: set-up failed; nothing was tested" >&2; exit 1; }
echo "test.sh: set-up took $((SECONDS - start))s"

passed=()
failed=()
part() {  # name, command...
  local name=$1
  shift
  local start=$SECONDS
  echo "test.sh: running $name"
  if "$@"; then passed+=("$name"); else failed+=("$name"); fi
  echo "test.sh: $name took $((SECONDS - start))s"
}

part "unit and behaviour suite" ctest --test-dir build --output-on-failure -j "$(nproc)"
part "installed package" tests/package/run.sh
part "sanitizer builds" scripts/sanitize.sh
# Five core-minutes for all fuzz targets together keeps the whole run short
# on a small machine, however many modules there are; scripts/fuzz.sh alone
# runs ten.
part "fuzz runs" env FUZZ_BUDGET="${FUZZ_BUDGET:-300}" scripts/fuzz.sh

left_behind() {
  local after
  after=$(untracked)
  [[ $after == "$before" ]] && return 0
  echo "test.sh: the run left files in the tree:" >&2
  diff <(echo "$before") <(echo "$after") | grep '^>' >&2
  return 1
}
part "nothing left in the tree" left_behind

echo "test.sh: passed: ${passed[*]:-none}"
((${#failed[@]} == 0)) || echo "test.sh: FAILED: ${failed[*]}"
echo "parts: ${#passed[@]} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
