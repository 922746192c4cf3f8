#!/usr/bin/env bash
# glibc's iconv command and a small iconv(3) program using the bridge through
# GCONV_PATH: exact output on real text, bad input, other gconv folders.
#
# command_test.sh GCONV_DIR SAMPLES_DIR FEED WORK_DIR INSTALL_GCONV_DIR INSTALL_GCONV_CONF CMAKE
#                 BUILD_DIR [ICVCONV]
set -uo pipefail

gconv_dir=$1 samples=$2 feed=$3 work=$4 install_gconv=$5 install_conf=$6 cmake=$7 build=$8
icvconv=${9:-}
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

# Targets whose glibc converters are shared objects, reached from the
# bridge's INTERNAL; with -c a target that lacks characters drops them.
for target in UTF-16 UTF-32 GB18030; do
  iconv -f UCS-2LE -t "$target" "$exp" >"want.$target" || fail "glibc cannot make $target of $exp"
  expect_run "shared.$target" 0 "" "shared.$target" -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f BIG5PLUS -t "$target" "$samples/fortunes.big5p"
  expect_same "fortunes.big5p to $target" "shared.$target" "want.$target"
  expect_run "shared.feed.$target" 0 "" "shared.feed.$target" -- \
    env GCONV_PATH="$gconv_dir" "$feed" -i 3 -o 5 BIG5PLUS "$target" "$samples/fortunes.big5p"
  expect_same "fortunes.big5p to $target in pieces" "shared.feed.$target" "want.$target"
done
iconv -c -f UCS-2LE -t ISO-8859-1 "$exp" >want.latin1
iconv -c -f BIG5 -t ISO-8859-1 "$samples/classic.big5" >/dev/null 2>&1
glibc_status=$?
expect_run latin1 "$glibc_status" "" latin1 -- \
  env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -c -f BIG5PLUS -t ISO-8859-1 "$samples/fortunes.big5p"
expect_same "fortunes.big5p to ISO-8859-1 with -c" latin1 want.latin1
# Without -c the first character ISO-8859-1 lacks stops the run where
# glibc's own Big5 stops on the same classic Big5 bytes.
{ printf 'Hello, world\n'; cat "$samples/classic.big5"; } >latin1.in
iconv -f BIG5 -t ISO-8859-1 latin1.in >latin1.glibc.out 2>latin1.glibc.err
expect_run latin1.stop 1 "$(cat latin1.glibc.err)" latin1.stop.out -- \
  env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f BIG5PLUS -t ISO-8859-1 latin1.in
expect_same "classic Big5 to ISO-8859-1 up to the stop" latin1.stop.out latin1.glibc.out

# The way back: every sample from UTF-8, UCS-2LE and the shared-object
# sources UTF-16 and GB18030 to exactly its original bytes, whole and fed in
# pieces.
for s in "${samples_list[@]}"; do
  for source in UTF-8 UCS-2LE UTF-16 GB18030; do
    iconv -f UCS-2LE -t "$source" "$(expected_of "$s")" >"back.$s.$source.in"
    expect_run "back.$s.$source" 0 "" "back.$s.$source" -- \
      env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$source" -t BIG5PLUS "back.$s.$source.in"
    expect_same "$s back from $source" "back.$s.$source" "$samples/$s"
  done
  expect_run "back.feed.$s" 0 "" "back.feed.$s" -- \
    env GCONV_PATH="$gconv_dir" "$feed" -i 3 -o 5 UTF-8 BIG5P "back.$s.UTF-8.in"
  expect_same "$s back from UTF-8 in pieces" "back.feed.$s" "$samples/$s"
done

# Characters Big5+ lacks: a stop at the first (position 2, the e with acute),
# "?" or a transliteration with //TRANSLIT, nothing with -c.
printf 'ab\xc3\xa9cd\xe2\x82\xac\xf0\x9d\x90\x80.\n' >lacking.utf8
printf 'ab' >lacking.stop.want
printf 'abecd?A.\n' >lacking.translit.want
printf 'abcd.\n' >lacking.drop.want
expect_run lacking.stop 1 "position 2" lacking.stop -- \
  env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f UTF-8 -t BIG5PLUS lacking.utf8
expect_same "UTF-8 with a character Big5+ lacks" lacking.stop lacking.stop.want
expect_run lacking.translit 0 "" lacking.translit -- \
  env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f UTF-8 -t BIG5PLUS//TRANSLIT lacking.utf8
expect_same "//TRANSLIT" lacking.translit lacking.translit.want
printf 'ab\xc3\xa9cd\xe2\x82\xac\xf0\x9d\x90\x80.\n' | iconv -c -f UTF-8 -t BIG5 >/dev/null 2>&1
glibc_status=$?
expect_run lacking.drop "$glibc_status" "" lacking.drop -- \
  env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -c -f UTF-8 -t BIG5PLUS lacking.utf8
expect_same "-c" lacking.drop lacking.drop.want
printf 'Gr\xfc\xdfe, caf\xe9\n' >latin1.text
printf 'Grusse, cafe\n' >latin1.translit.want
expect_run latin1.translit 0 "" latin1.translit -- \
  env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f ISO-8859-1 -t BIG5PLUS//TRANSLIT latin1.text
expect_same "ISO-8859-1 with //TRANSLIT" latin1.translit latin1.translit.want

# A bridge that cannot find the module refuses at iconv_open and says why.
mkdir -p lonely/gconv
cp "$gconv_dir/icv-big5plus.so" "$gconv_dir/gconv-modules" lonely/gconv/
expect_run lonely 1 "conversion module not found" lonely.out -- \
  env GCONV_PATH="$work/lonely/gconv" "${ICONV[@]}" -f BIG5PLUS -t UTF-8 "$samples/fortunes.big5p"

# The installed folder works the same, wherever the prefix is.
if "$cmake" --install "$build" --prefix "$work/prefix" >install.log 2>&1; then
  installed="$work/prefix/$install_gconv"
  # glibc reads a folder's gconv-modules and gconv-modules.d/*.conf alike.
  [[ -f $installed/$install_conf ]] || fail "cmake --install put no $install_conf into $installed"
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
