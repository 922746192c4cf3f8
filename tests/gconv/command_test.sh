#!/usr/bin/env bash
# glibc's iconv command and a small iconv(3) program using the bridge through
# GCONV_PATH: exact output on real text, bad input, other gconv folders.
#
# command_test.sh GCONV_DIR SAMPLES_DIR FEED WORK_DIR INSTALL_GCONV_DIR CMAKE BUILD_DIR [ICVCONV]
set -uo pipefail

gconv_dir=$1 samples=$2 feed=$3 work=$4 install_gconv=$5 cmake=$6 build=$7 icvconv=${8:-}
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A sanitizer build's bridge needs its runtime loaded first in glibc's iconv.
# That program never closes its descriptor, so leaks are not looked for in
# it; the in-process tests look for the bridge's.
ICONV=(iconv)
if [[ -n ${ICV_TEST_PRELOAD:-} ]]; then
  ICONV=(env "LD_PRELOAD=$ICV_TEST_PRELOAD"
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" iconv)
fi

rm -rf "$work" && mkdir -p "$work" || exit 2
cd "$work" || exit 2

# expect_same NAME FILE1 FILE2
expect_same() {
  cmp -s "$2" "$3" || fail "$1: $2 and $3 differ ($(cmp "$2" "$3" 2>&1 | head -1))"
}

# expect_run NAME WANT_STATUS STDERR_PATTERN STDOUT_FILE -- COMMAND...
# Runs COMMAND with its output in STDOUT_FILE; a signal is always a failure.
expect_run() {
  local name=$1 want=$2 pattern=$3 out=$4
  shift 5
  timeout 120 "$@" >"$out" 2>"$name.err"
  local status=$?
  if ((status == 124)); then
    fail "$name: did not finish within 120 s"
  elif ((status >= 128)); then
    fail "$name: killed by signal $((status - 128)): $(head -c 300 "$name.err")"
  elif ((status != want)); then
    fail "$name: exit status $status, wanted $want: $(head -c 300 "$name.err")"
  elif [[ -n $pattern ]] && ! grep -q -- "$pattern" "$name.err"; then
    fail "$name: standard error lacks '$pattern': $(head -c 300 "$name.err")"
  fi
}

samples_list=(fortunes.big5p big5plus-only.big5p ascii-heavy.big5p classic.big5)
expected_of() { echo "$samples/${1%.*}.ucs2le"; }

# Real text through the iconv command, to UCS-2LE and to UTF-8.
for s in "${samples_list[@]}"; do
  exp=$(expected_of "$s")
  iconv -f UCS-2LE -t UTF-8 "$exp" >"$s.want.utf8" || fail "glibc cannot make UTF-8 of $exp"
  for alias in BIG5PLUS BIG5P; do
    expect_run "$s.$alias.ucs2" 0 "" "$s.$alias.ucs2" -- \
      env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$alias" -t UCS-2LE "$samples/$s"
    expect_same "$s from $alias to UCS-2LE" "$s.$alias.ucs2" "$exp"
    expect_run "$s.$alias.utf8" 0 "" "$s.$alias.utf8" -- \
      env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$alias" -t UTF-8 "$samples/$s"
    expect_same "$s from $alias to UTF-8" "$s.$alias.utf8" "$s.want.utf8"
  done
  if [[ -n $icvconv && -x $icvconv ]]; then
    expect_run "$s.icvconv" 0 "" "$s.icvconv" -- "$icvconv" -f BIG5+ -t UCS-2LE "$samples/$s"
    expect_same "$s through icvconv and through iconv" "$s.icvconv" "$s.BIG5PLUS.ucs2"
  fi
done

# Cut characters: iconv(3) fed 1, 2 and 3 bytes at a time, small output.
exp=$(expected_of fortunes.big5p)
for piece in 1 2 3; do
  for target in UCS-2LE UTF-8; do
    want=$exp
    [[ $target == UTF-8 ]] && want=fortunes.big5p.want.utf8
    expect_run "feed.$piece.$target" 0 "" "feed.$piece.$target" -- \
      env GCONV_PATH="$gconv_dir" "$feed" -i "$piece" -o 7 BIG5PLUS "$target" \
      "$samples/fortunes.big5p"
    expect_same "fed $piece bytes at a time to $target" "feed.$piece.$target" "$want"
  done
done

# Bad input: the position of the first bad byte, and -c.
printf 'ab\xffcd' >illegal.in
printf 'ab\xa4' >incomplete.in
for target in UCS-2LE UTF-8; do
  expect_run "illegal.$target" 1 "position 2" "illegal.$target.out" -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f BIG5PLUS -t "$target" illegal.in
  printf 'ab' | iconv -f ASCII -t "$target" >ab.$target
  expect_same "output before the illegal byte, $target" "illegal.$target.out" "ab.$target"
  # The same bytes through glibc's own Big5 set the exit status to expect.
  iconv -c -f BIG5 -t "$target" illegal.in >/dev/null 2>&1
  glibc_status=$?
  expect_run "drop.$target" "$glibc_status" "" "drop.$target.out" -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -c -f BIG5PLUS -t "$target" illegal.in
  printf 'abcd' | iconv -f ASCII -t "$target" >abcd.$target
  expect_same "-c drops the illegal byte, $target" "drop.$target.out" "abcd.$target"
  expect_run "incomplete.$target" 1 "incomplete character" "incomplete.$target.out" -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f BIG5PLUS -t "$target" incomplete.in
  expect_run "feed.illegal.$target" 1 "illegal input at byte 2" "feed.illegal.$target.out" -- \
    env GCONV_PATH="$gconv_dir" "$feed" -i 1 BIG5PLUS "$target" illegal.in
done

# gconv folders with and without the bridge's step to INTERNAL, whatever
# the build chose: with it, UTF-8 comes through that step, and a target that
# glibc keeps in a shared object is refused with an error, not a crash;
# without it, such a target goes through glibc's own UCS-2 step.
mkdir -p with-internal without-internal
for dir in with-internal without-internal; do
  ln -sf "$gconv_dir/icv-big5plus.so" "$dir/"
  grep -v INTERNAL "$gconv_dir/gconv-modules" >"$dir/gconv-modules"
done
printf 'module\tBIG5PLUS//\tINTERNAL\ticv-big5plus\t1\n' >>with-internal/gconv-modules
expect_run internal.utf8 0 "" internal.utf8 -- \
  env GCONV_PATH="$work/with-internal" "${ICONV[@]}" -f BIG5PLUS -t UTF-8 "$samples/fortunes.big5p"
expect_same "UTF-8 through the INTERNAL step" internal.utf8 fortunes.big5p.want.utf8
expect_run internal.feed 0 "" internal.feed -- \
  env GCONV_PATH="$work/with-internal" "$feed" -i 3 -o 5 BIG5PLUS UTF-8 "$samples/fortunes.big5p"
expect_same "UTF-8 through the INTERNAL step in pieces" internal.feed fortunes.big5p.want.utf8
expect_run internal.utf16 1 "cannot pass BIG5PLUS text on" internal.utf16.out -- \
  env GCONV_PATH="$work/with-internal" "${ICONV[@]}" -f BIG5PLUS -t UTF-16 "$samples/fortunes.big5p"
iconv -f UCS-2LE -t UTF-16 "$exp" >want.utf16
expect_run utf16 0 "" utf16 -- \
  env GCONV_PATH="$work/without-internal" "${ICONV[@]}" -f BIG5PLUS -t UTF-16 \
  "$samples/fortunes.big5p"
expect_same "UTF-16 through glibc's UCS-2 step" utf16 want.utf16

# A bridge that cannot find the module refuses at iconv_open and says why.
mkdir -p lonely/gconv
cp "$gconv_dir/icv-big5plus.so" "$gconv_dir/gconv-modules" lonely/gconv/
expect_run lonely 1 "conversion module not found" lonely.out -- \
  env GCONV_PATH="$work/lonely/gconv" "${ICONV[@]}" -f BIG5PLUS -t UTF-8 "$samples/fortunes.big5p"

# The installed folder works the same, wherever the prefix is.
if "$cmake" --install "$build" --prefix "$work/prefix" >install.log 2>&1; then
  installed="$work/prefix/$install_gconv"
  [[ -f $installed/gconv-modules ]] || fail "cmake --install put no gconv-modules into $installed"
  expect_run installed.utf8 0 "" installed.utf8 -- \
    env GCONV_PATH="$installed" "${ICONV[@]}" -f BIG5PLUS -t UTF-8 "$samples/fortunes.big5p"
  expect_same "UTF-8 from the installed folder" installed.utf8 fortunes.big5p.want.utf8
  expect_run installed.ucs2 0 "" installed.ucs2 -- \
    env GCONV_PATH="$installed" "${ICONV[@]}" -f BIG5PLUS -t UCS-2LE "$samples/fortunes.big5p"
  expect_same "UCS-2LE from the installed folder" installed.ucs2 "$exp"
else
  fail "cmake --install failed: $(tail -3 install.log)"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
