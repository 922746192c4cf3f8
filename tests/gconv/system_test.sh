#!/usr/bin/env bash
# The bridge as a system-wide install has it: in glibc's own gconv folder,
# its gconv-modules file as a drop-in in gconv-modules.d/, and the cache
# that iconvconfig writes, with no GCONV_PATH. The system folder is left as
# it is: the test runs in a mount namespace of its own, over a copy of that
# folder, so it needs root (CI runs as root) and / to be a mount point,
# which in a chroot it is only when the chroot's folder was bind-mounted
# onto itself before entering it; otherwise the test is skipped (exit 77)
# and says why.
#
# system_test.sh BRIDGE GCONV_MODULES SAMPLES_DIR WORK_DIR
#
# Writes WORK_DIR/targets.txt: for every converter of glibc's in iconv -l, what
# became of classic Big5 text converted to it from BIG5PLUS (the steps after
# the bridge's are the same for every variant).
set -uo pipefail

bridge=$(realpath "$1") conf=$(realpath "$2") samples=$(realpath "$3") work=$(realpath -m "$4")

if [[ -z ${ICV_IN_NAMESPACE:-} ]]; then
  if ! why=$(unshare -m --propagation private true 2>&1); then
    if ((EUID != 0)); then
      why="it needs root"
    elif ! mountpoint -q /; then
      # unshare cannot make the mounts private from a root that is no mount.
      why="/ is not a mount point (a chroot: bind-mount its folder onto itself first,"
      why+=" mount --rbind DIR DIR, then chroot DIR)"
    fi
    echo "SKIP: cannot make a private mount namespace here: $why; the cached lookup is not tested"
    exit 77
  fi
  exec unshare -m --propagation private env ICV_IN_NAMESPACE=1 "$0" "$@"
fi

# A sanitizer build's bridge needs its runtime loaded first in glibc's
# iconv, which never closes its descriptor: no leak checks there.
ours=(iconv)
if [[ -n ${ICV_TEST_PRELOAD:-} ]]; then
  ours=(env "LD_PRELOAD=$ICV_TEST_PRELOAD"
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" iconv)
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# glibc's gconv folder, as glibc itself names it when it loads a converter.
system=$(LD_DEBUG=files iconv -f ISO-8859-2 -t UTF-8 </dev/null 2>&1 |
  sed -n 's|.*file=\(/.*\)/ISO8859-2\.so .*|\1|p' | head -1)
if [[ -z $system || ! -d $system ]]; then
  echo "cannot find glibc's gconv folder (glibc loaded no ISO8859-2.so)" >&2
  exit 2
fi

rm -rf "$work" && mkdir -p "$work" || exit 2
cd "$work" || exit 2
cp -a "$system" gconv || exit 2
# An installed package's bridge gives way to this build's.
rm -f gconv/icv-*.so gconv/gconv-modules.d/icv-*.conf
mkdir -p gconv/gconv-modules.d
ln -s "$bridge" gconv/icv-big5plus.so
cp "$conf" gconv/gconv-modules.d/icv-big5plus.conf
mount --bind "$work/gconv" "$system" || exit 2
iconvconfig || fail "iconvconfig failed"
unset GCONV_PATH

# run NAME WANT_STATUS OUT -- COMMAND...
run() {
  local name=$1 want=$2 out=$3
  shift 4
  timeout 60 "$@" >"$out" 2>"$name.err"
  local status=$?
  ((status == want)) || fail "$name: exit status $status, wanted $want: $(head -c 300 "$name.err")"
}

# Every name the bridge registers, by its gconv-modules file.
mapfile -t ours_names < <(awk '$1 == "alias" || ($1 == "module" && $3 == "INTERNAL") { sub("//$", "", $2); print $2 }' "$conf")
mapfile -t registered < <(awk '$1 == "module" && $3 == "INTERNAL" { sub("//$", "", $2); print $2 }' "$conf")

# Each variant by each of its names, found through the cache, to and from
# the usual encodings on classic Big5 text: as the same bridge converts
# through the build's gconv-modules file, which the iconv command test
# checks against the variants' modules.
for v in "${registered[@]}"; do
  for target in UTF-8 UCS-2LE UTF-16; do
    env GCONV_PATH="$(dirname "$conf")" "${ours[@]}" -f "$v" -t "$target" "$samples/classic.big5" >"$v.want.$target" ||
      fail "$v to $target through $(dirname "$conf") fails"
    for name in $(awk -v to="$v//" '$1 == "alias" && $3 == to { sub("//$", "", $2); print $2 }' "$conf") "$v"; do
      run "$v.$name.$target" 0 "$v.$name.$target" -- "${ours[@]}" -f "$name" -t "$target" "$samples/classic.big5"
      cmp -s "$v.$name.$target" "$v.want.$target" || fail "classic.big5 from $name to $target differs"
      run "$v.back.$name.$target" 0 "$v.back.$name.$target" -- "${ours[@]}" -f "$target" -t "$name" "$v.want.$target"
      env GCONV_PATH="$(dirname "$conf")" "${ours[@]}" -f "$target" -t "$v" "$v.want.$target" >"$v.back.want"
      cmp -s "$v.back.$name.$target" "$v.back.want" || fail "classic.big5 from $target back to $name differs"
    done
  done
done

# The Big5+ samples to and from the usual encodings, exact.
# What glibc's own Big5 exits with when -c drops characters ISO-8859-1
# lacks: glibc versions differ.
iconv -c -f BIG5 -t ISO-8859-1 "$samples/classic.big5" >/dev/null 2>&1
latin1_status=$?
for s in fortunes.big5p big5plus-only.big5p classic.big5; do
  exp=$samples/${s%.*}.ucs2le
  for target in UTF-8 UCS-2LE UTF-16 UTF-32 GB18030; do
    iconv -f UCS-2LE -t "$target" "$exp" >"$s.want.$target"
    for name in BIG5PLUS BIG5P; do
      run "$s.$name.$target" 0 "$s.$name.$target" -- "${ours[@]}" -f "$name" -t "$target" "$samples/$s"
      cmp -s "$s.$name.$target" "$s.want.$target" || fail "$s from $name to $target differs"
      run "$s.back.$name.$target" 0 "$s.back.$name.$target" -- \
        "${ours[@]}" -f "$target" -t "$name" "$s.want.$target"
      cmp -s "$s.back.$name.$target" "$samples/$s" || fail "$s from $target back to $name differs"
    done
  done
  iconv -c -f UCS-2LE -t ISO-8859-1 "$exp" >"$s.want.latin1"
  run "$s.latin1" "$latin1_status" "$s.latin1" -- "${ours[@]}" -c -f BIG5PLUS -t ISO-8859-1 "$samples/$s"
  cmp -s "$s.latin1" "$s.want.latin1" || fail "$s to ISO-8859-1 with -c differs"
done

# Every encoding glibc lists, both ways, beside glibc itself converting the
# same characters through INTERNAL. To it: classic Big5 text must end as
# glibc's conversion of its UCS-2LE form ends, with the same output, exit
# status and message (but for the byte position, counted in different
# encodings). From it: the part of that text it holds must come back as the
# same characters do from UTF-8 (glibc's built-in step), and all of the
# text exactly where it holds all; where the way through it changes
# characters (SJIS reads 5C as the yen sign), it must stop or go on as
# from UTF-8. One line per converter, in results/: an alias reaches the
# same converter as the name it stands for, so each converter is tried by
# its own name.
check_target() {  # index name
  local dir=results/$1 name=$2 glibc ours msg want result
  local -a ours_iconv
  read -r -a ours_iconv <<<"$ours_line"
  mkdir -p "$dir"
  iconv -f UCS-2LE -t "$name" "$samples/classic.ucs2le" >"$dir/glibc.out" 2>"$dir/glibc.err"
  glibc=$?
  timeout 60 "${ours_iconv[@]}" -f BIG5PLUS -t "$name" "$samples/classic.big5" >"$dir/ours.out" 2>"$dir/ours.err"
  ours=$?
  if ((ours != glibc)); then
    echo "FAILED $name: exit status $ours, glibc from UCS-2LE gives $glibc: $(head -c 200 "$dir/ours.err")"
    return
  elif ! cmp -s "$dir/ours.out" "$dir/glibc.out"; then
    echo "FAILED $name: output differs from glibc's from UCS-2LE"
    return
  elif ((glibc == 0)); then
    result="to it: converted"
  else
    msg=$(sed -e 's/BIG5PLUS/UCS-2LE/g' -e 's/position [0-9]*/position N/' "$dir/ours.err" | head -1)
    want=$(sed -e 's/position [0-9]*/position N/' "$dir/glibc.err" | head -1)
    if [[ $msg != "$want" ]]; then
      echo "FAILED $name: message '$msg', glibc says '$want'"
      return
    fi
    result="to it: refused as glibc refuses ($want)"
  fi

  iconv -c -f UCS-2LE -t "$name" "$samples/classic.ucs2le" >"$dir/text" 2>/dev/null
  if [[ ! -s $dir/text ]]; then
    printf '%-24s %s\n' "$name" "$result; from it: none of the text to try"
    return
  fi
  # glibc cannot always read its own -c output (ISO-2022-CN); where it
  # stops, the bridge's way must stop at the same byte with the same words.
  iconv -f "$name" -t UTF-8 "$dir/text" >"$dir/text.utf8" 2>"$dir/text.err"
  local read_status=$?
  timeout 60 "${ours_iconv[@]}" -f UTF-8 -t BIG5PLUS "$dir/text.utf8" >"$dir/back.want" \
    2>"$dir/back.want.err"
  glibc=$?
  timeout 60 "${ours_iconv[@]}" -f "$name" -t BIG5PLUS "$dir/text" >"$dir/back" 2>"$dir/back.err"
  ours=$?
  msg=$(sed -e 's/position [0-9]*/position N/' "$dir/back.err" | head -1)
  want=$(sed -e 's/position [0-9]*/position N/' "$dir/back.want.err" | head -1)
  if ((read_status != 0 && glibc == 0)); then
    glibc=$read_status
    msg=$(head -1 "$dir/back.err")
    want=$(head -1 "$dir/text.err")
  fi
  if ((ours != glibc)); then
    echo "FAILED $name: back to BIG5PLUS, exit status $ours, from UTF-8 $glibc:" \
      "$(head -c 200 "$dir/back.err")"
  elif ! cmp -s "$dir/back" "$dir/back.want"; then
    echo "FAILED $name: back to BIG5PLUS differs from the same characters from UTF-8"
  elif [[ $msg != "$want" ]]; then
    echo "FAILED $name: back to BIG5PLUS says '$msg', from UTF-8 '$want'"
  elif [[ $result == *converted ]] && ((read_status == 0)) &&
    ! cmp -s "$dir/back" "$samples/classic.big5"; then
    echo "FAILED $name: back to BIG5PLUS is not the original text"
  elif [[ $result == *converted ]] && ((read_status == 0)); then
    printf '%-24s %s\n' "$name" "$result; from it: back exactly"
  elif ((read_status != 0)); then
    printf '%-24s %s\n' "$name" "$result; from it: stops where glibc's reader of it stops ($want)"
  elif ((ours == 0)); then
    printf '%-24s %s\n' "$name" "$result; from it: its part back as from UTF-8"
  else
    printf '%-24s %s\n' "$name" "$result; from it: its part stops as from UTF-8 ($want)"
  fi
}
export -f check_target
export samples
export ours_line="${ours[*]}"
aliases() {  # alias, the name it stands for: glibc's gconv-modules files
  cat gconv/gconv-modules gconv/gconv-modules.d/*.conf 2>/dev/null |
    awk '$1 == "alias" { sub("//$", "", $2); sub("//$", "", $3); print $2, $3 }'
}
iconv -l | tr ' ' '\n' | sed -e 's|//.*||' -e 's|,$||' | grep -v -x -e '' "${ours_names[@]/#/-e}" |
  awk 'NR == FNR { to[$1] = $2; next } { c = $1 in to ? to[$1] : $1 } !(c in seen) { seen[c]; print ++n, c }' \
    <(aliases) - | xargs -P 6 -L 1 bash -c 'check_target "$0" "$1"' >targets.txt
while read -r line; do fail "to ${line#FAILED }"; done < <(grep '^FAILED' targets.txt)
echo "iconv -l: $(wc -l <targets.txt) converters; to them $(grep -c 'to it: converted' targets.txt)" \
  "converted exactly, $(grep -c 'to it: refused' targets.txt) refused as glibc refuses; from them" \
  "$(grep -c 'back exactly' targets.txt) back exactly, $(grep -c 'its part' targets.txt) their part" \
  "as from UTF-8"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
