#!/usr/bin/env bash
# glibc's iconv command and a small iconv(3) program using the bridge through
# GCONV_PATH, for every variant it registers: exact output on real text, bad
# input, other gconv folders; and no name of glibc's taken.
#
# command_test.sh GCONV_DIR SAMPLES_DIR FEED WORK_DIR INSTALL_GCONV_DIR INSTALL_GCONV_CONF CMAKE
#                 BUILD_DIR ICVCONV GCONV=NAME=ID...
# GCONV=NAME=ID: each variant with a gconv name in the list, its modules'
# name and its id, which names the folder of its own samples.
set -uo pipefail

gconv_dir=$1 samples=$2 feed=$3 work=$4 install_gconv=$5 install_conf=$6 cmake=$7 build=$8 icvconv=$9
shift 9
variant_names=("$@")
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

# The variants the bridge registers (module lines) and their other names
# (alias lines), as glibc reads them from the build's file.
conf=$gconv_dir/gconv-modules
mapfile -t registered < <(awk '$1 == "module" && $3 == "INTERNAL" { sub("//$", "", $2); print $2 }' "$conf")
names_of() {  # GCONV: the name and its aliases
  echo "$1"
  awk -v to="$1//" '$1 == "alias" && $3 == to { sub("//$", "", $2); print $2 }' "$conf"
}
# glibc's own names: none of ours may be one of them.
env -u GCONV_PATH iconv -l | tr ', ' '\n\n' | sed -n 's|//$||p' | tr a-z A-Z | sort -u >glibc.names
awk '$1 == "alias" || $1 == "module" { print $2; if ($1 == "module") print $3 }' "$conf" | grep -v -x \
  -e INTERNAL -e ISO-10646/UCS2/ | sed 's|//$||' | tr a-z A-Z | sort -u >ours.names
shadowed=$(comm -12 glibc.names ours.names | tr '\n' ' ')
[[ -z $shadowed ]] || fail "the bridge registers names that glibc has: $shadowed"
((${#registered[@]} == ${#variant_names[@]})) ||
  fail "$conf registers ${registered[*]}, the list gives gconv names to ${variant_names[*]}"

[[ -x $icvconv ]] || fail "no icvconv at '$icvconv': it converts the expected texts"

# check_variant GCONV NAME ID: the variant through glibc's iconv and
# iconv(3), beside what its reference read of its own samples and what
# icvconv makes of the others with the variant's modules.
check_variant() {
  local v=$1 name=$2 id=$3 alias s k exp piece target want glibc_status
  mkdir -p "$v" && cd "$v" || exit 2
  # The samples it reads whole, and what it reads.
  local -a texts=()
  for s in "$samples"/*.big5p "$samples"/*.big5; do
    s=$(basename "$s")
    "$icvconv" -f "$name" -t UCS-2LE -o "$s.want.ucs2" "$samples/$s" 2>/dev/null && texts+=("$s")
  done
  if [[ $id != big5p ]]; then
    for s in "$samples/$id"/*."$id"; do
      [[ -f ${s%.*}.ucs2le ]] || continue
      s=$id/$(basename "$s")
      cp "$samples/${s%.*}.ucs2le" "${s//\//-}.want.ucs2"
      texts+=("$s")
    done
  fi
  if ((${#texts[@]} == 0)); then
    fail "$v: $name reads none of the samples"
    cd "$work" || exit 2
    return
  fi
  # Real text through the iconv command, to UCS-2LE and to UTF-8, by every
  # name of it.
  for s in "${texts[@]}"; do
    k=${s//\//-}
    iconv -f UCS-2LE -t UTF-8 "$k.want.ucs2" >"$k.want.utf8" || fail "glibc cannot make UTF-8 of $v/$k.want.ucs2"
    while read -r alias; do
      expect_run "$k.$alias.ucs2" 0 "" "$k.$alias.ucs2" -- \
        env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$alias" -t UCS-2LE "$samples/$s"
      expect_same "$s from $alias to UCS-2LE" "$k.$alias.ucs2" "$k.want.ucs2"
      expect_run "$k.$alias.utf8" 0 "" "$k.$alias.utf8" -- \
        env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$alias" -t UTF-8 "$samples/$s"
      expect_same "$s from $alias to UTF-8" "$k.$alias.utf8" "$k.want.utf8"
    done < <(names_of "$v")
  done
  s=${texts[0]} k=${texts[0]//\//-}
  exp=$k.want.ucs2

  # Cut characters: iconv(3) fed 1, 2 and 3 bytes at a time, small output.
  for piece in 1 2 3; do
    for target in UCS-2LE UTF-8; do
      want=$exp
      [[ $target == UTF-8 ]] && want=$k.want.utf8
      expect_run "feed.$piece.$target" 0 "" "feed.$piece.$target" -- \
        env GCONV_PATH="$gconv_dir" "$feed" -i "$piece" -o 7 "$v" "$target" "$samples/$s"
      expect_same "$v: $s fed $piece bytes at a time to $target" "feed.$piece.$target" "$want"
    done
  done

  # Bad input: the position of the first bad byte, and -c.
  printf 'ab\xffcd' >illegal.in
  printf 'ab\xa4' >incomplete.in
  for target in UCS-2LE UTF-8; do
    expect_run "illegal.$target" 1 "position 2" "illegal.$target.out" -- \
      env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$v" -t "$target" illegal.in
    printf 'ab' | iconv -f ASCII -t "$target" >ab.$target
    expect_same "$v: output before the illegal byte, $target" "illegal.$target.out" "ab.$target"
    # The same bytes through glibc's own Big5 set the exit status to expect.
    iconv -c -f BIG5 -t "$target" illegal.in >/dev/null 2>&1
    glibc_status=$?
    expect_run "drop.$target" "$glibc_status" "" "drop.$target.out" -- \
      env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -c -f "$v" -t "$target" illegal.in
    printf 'abcd' | iconv -f ASCII -t "$target" >abcd.$target
    expect_same "$v: -c drops the illegal byte, $target" "drop.$target.out" "abcd.$target"
    expect_run "incomplete.$target" 1 "incomplete character" "incomplete.$target.out" -- \
      env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$v" -t "$target" incomplete.in
    expect_run "feed.illegal.$target" 1 "illegal input at byte 2" "feed.illegal.$target.out" -- \
      env GCONV_PATH="$gconv_dir" "$feed" -i 1 "$v" "$target" illegal.in
  done

  # Targets whose glibc converters are shared objects, reached from the
  # bridge's INTERNAL; with -c a target that lacks characters drops them.
  for target in UTF-16 UTF-32 GB18030; do
    iconv -f UCS-2LE -t "$target" "$exp" >"want.$target" || fail "glibc cannot make $target of $v/$exp"
    expect_run "shared.$target" 0 "" "shared.$target" -- \
      env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$v" -t "$target" "$samples/$s"
    expect_same "$v: $s to $target" "shared.$target" "want.$target"
    expect_run "shared.feed.$target" 0 "" "shared.feed.$target" -- \
      env GCONV_PATH="$gconv_dir" "$feed" -i 3 -o 5 "$v" "$target" "$samples/$s"
    expect_same "$v: $s to $target in pieces" "shared.feed.$target" "want.$target"
  done
  iconv -c -f UCS-2LE -t ISO-8859-1 "$exp" >want.latin1
  iconv -c -f BIG5 -t ISO-8859-1 "$samples/classic.big5" >/dev/null 2>&1
  glibc_status=$?
  expect_run latin1 "$glibc_status" "" latin1 -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -c -f "$v" -t ISO-8859-1 "$samples/$s"
  expect_same "$v: $s to ISO-8859-1 with -c" latin1 want.latin1
  # Without -c the first character ISO-8859-1 lacks stops the run where
  # glibc's own Big5 stops on the same classic Big5 bytes, which every
  # variant reads alike.
  { printf 'Hello, world\n'; cat "$samples/classic.big5"; } >latin1.in
  iconv -f BIG5 -t ISO-8859-1 latin1.in >latin1.glibc.out 2>latin1.glibc.err
  expect_run latin1.stop 1 "$(cat latin1.glibc.err)" latin1.stop.out -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$v" -t ISO-8859-1 latin1.in
  expect_same "$v: classic Big5 to ISO-8859-1 up to the stop" latin1.stop.out latin1.glibc.out

  # The way back: every sample it reads from UTF-8, UCS-2LE and the
  # shared-object sources UTF-16 and GB18030 to exactly what its module
  # writes, whole and fed in pieces.
  for s in "${texts[@]}"; do
    k=${s//\//-}
    "$icvconv" -f UCS-2LE -t "$name" -o "back.$k.want" "$k.want.ucs2" || fail "$v: icvconv cannot write $s back"
    for source in UTF-8 UCS-2LE UTF-16 GB18030; do
      # (glibc's GB18030 lacks part of the Private Use Area, which some
      # variants' own samples hold.)
      iconv -f UCS-2LE -t "$source" "$k.want.ucs2" >"back.$k.$source.in" 2>/dev/null || continue
      expect_run "back.$k.$source" 0 "" "back.$k.$source" -- \
        env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f "$source" -t "$v" "back.$k.$source.in"
      expect_same "$v: $s back from $source" "back.$k.$source" "back.$k.want"
    done
    alias=$(names_of "$v" | tail -1)
    expect_run "back.feed.$k" 0 "" "back.feed.$k" -- \
      env GCONV_PATH="$gconv_dir" "$feed" -i 3 -o 5 UTF-8 "$alias" "back.$k.UTF-8.in"
    expect_same "$v: $s back from UTF-8 in pieces, to $alias" "back.feed.$k" "back.$k.want"
  done

  # Characters no variant has: a stop at the first (position 2, Thai ko
  # kai), "?" or a transliteration (mathematical bold A) with //TRANSLIT,
  # nothing with -c.
  printf 'ab\xe0\xb8\x81cd\xf0\x9d\x90\x80.\n' >lacking.utf8
  printf 'ab' >lacking.stop.want
  printf 'ab?cdA.\n' >lacking.translit.want
  printf 'abcd.\n' >lacking.drop.want
  expect_run lacking.stop 1 "position 2" lacking.stop -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f UTF-8 -t "$v" lacking.utf8
  expect_same "$v: UTF-8 with a character it lacks" lacking.stop lacking.stop.want
  expect_run lacking.translit 0 "" lacking.translit -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f UTF-8 -t "$v//TRANSLIT" lacking.utf8
  expect_same "$v: //TRANSLIT" lacking.translit lacking.translit.want
  iconv -c -f UTF-8 -t BIG5 lacking.utf8 >/dev/null 2>&1
  glibc_status=$?
  expect_run lacking.drop "$glibc_status" "" lacking.drop -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -c -f UTF-8 -t "$v" lacking.utf8
  expect_same "$v: -c" lacking.drop lacking.drop.want
  # Latin letters, which some variants have: as its module transliterates them.
  printf 'Gr\xfc\xdfe, caf\xe9\n' >latin1.text
  iconv -f ISO-8859-1 -t UTF-8 latin1.text | "$icvconv" -f UTF-8 -t "$name" --unmappable=translit >latin1.translit.want
  expect_run latin1.translit 0 "" latin1.translit -- \
    env GCONV_PATH="$gconv_dir" "${ICONV[@]}" -f ISO-8859-1 -t "$v//TRANSLIT" latin1.text
  expect_same "$v: ISO-8859-1 with //TRANSLIT" latin1.translit latin1.translit.want
  cd "$work" || exit 2
}

for i in "${!variant_names[@]}"; do
  IFS== read -r v name id <<<"${variant_names[$i]}"
  check_variant "$v" "$name" "$id"
done
first=${registered[0]}

# A bridge that cannot find the module refuses at iconv_open and says why.
mkdir -p lonely/gconv
cp "$gconv_dir/icv-big5plus.so" "$gconv_dir/gconv-modules" lonely/gconv/
expect_run lonely 1 "conversion module not found" lonely.out -- \
  env GCONV_PATH="$work/lonely/gconv" "${ICONV[@]}" -f "$first" -t UTF-8 "$samples/classic.big5"

# The installed folder works the same, wherever the prefix is.
if "$cmake" --install "$build" --prefix "$work/prefix" >install.log 2>&1; then
  installed="$work/prefix/$install_gconv"
  # glibc reads a folder's gconv-modules and gconv-modules.d/*.conf alike.
  [[ -f $installed/$install_conf ]] || fail "cmake --install put no $install_conf into $installed"
  # Every variant both ways, on classic Big5 text, which each reads.
  for v in "${registered[@]}"; do
    expect_run "installed.$v" 0 "" "$v/installed.utf8" -- \
      env GCONV_PATH="$installed" "${ICONV[@]}" -f "$v" -t UTF-8 "$samples/classic.big5"
    expect_same "$v: UTF-8 from the installed folder" "$v/installed.utf8" "$v/classic.big5.want.utf8"
    expect_run "installed.back.$v" 0 "" "$v/installed.back" -- \
      env GCONV_PATH="$installed" "${ICONV[@]}" -f UTF-8 -t "$v" "$v/classic.big5.want.utf8"
    expect_same "$v: back from UTF-8 through the installed folder" "$v/installed.back" "$v/back.classic.big5.want"
  done
else
  fail "cmake --install failed: $(tail -3 install.log)"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
