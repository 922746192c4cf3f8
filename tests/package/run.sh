#!/usr/bin/env bash
# Installs the Debian package for real and uses it as a user would, with no
# GCONV_PATH or other setting: glibc's iconv command, iconv(3) from C and
# from Python's ctypes, xmllint, git, rsync and vim on the samples, a
# project that links the loader (found with find_package and with
# pkg-config), the Python package, the installed icvconv. Then purges the
# package and checks that it is all gone and that glibc's gconv folder and
# cache are byte for byte as before. Also runs lintian on the package and
# looks for build-tree paths in every file it holds.
#
# Needs root and a machine of its own (CI): it installs into /usr and
# rebuilds glibc's gconv cache. Installs the Debian packages it needs.
#   tests/package/run.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"

if [[ $(id -u) -ne 0 ]]; then
  echo "package-test: must run as root: it installs the package into /usr" >&2
  exit 2
fi
source scripts/packages.sh
ensure_packages package-test g++ cmake ninja-build dpkg-dev file binutils lintian python3 pkg-config \
  libxml2-utils git rsync vim

source "$here/report.sh"
source "$here/programs.sh"

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
gconv_dir=/usr/lib/$triplet/gconv
module_dir=/usr/lib/$triplet/icv
work=$(mktemp -d)
unset GCONV_PATH

echo "package-test: building the package (scripts/package.sh)"
mapfile -t built < <(scripts/package.sh)
deb=$(printf '%s\n' "${built[@]}" | grep '\.deb$' || true)
ddeb=$(printf '%s\n' "${built[@]}" | grep '\.ddeb$' || true)
if [[ ! -f $deb || ! -f $ddeb ]]; then
  echo "package-test: scripts/package.sh made no package and -dbgsym package" >&2
  exit 1
fi
pkg_name=$(dpkg-deb -f "$deb" Package)
build_dir=$(dirname "$deb")

# --- The package's files, before anything is installed.

# lintian knows a -dbgsym package only by the .deb name.
cp "$ddeb" "$work/dbgsym.deb"
for file in "$deb" "$work/dbgsym.deb"; do
  lintian --display-info "$file" >"$work/lintian.txt" 2>&1
  sed 's/^/package-test: lintian: /' "$work/lintian.txt"
  if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors on $(basename "$file")"; else ok "lintian: no error on $(basename "$file")"; fi
done

dpkg-deb -x "$deb" "$work/files"
dpkg-deb -x "$ddeb" "$work/dbgsym"

# The variants of the list (encodings/big5_variants.h: the name icvconv
# lists, and the gconv name, empty where glibc has the variant), and those
# the package's bridge registers with every name it gives them.
mapfile -t listed < <(sed -n 's/^ *X([a-z0-9_]*, "\([^"]*\)", "\([^"]*\)".*/\1=\2/p' encodings/big5_variants.h)
conf_file=$(find "$work/files" -path '*/gconv/gconv-modules.d/*.conf' | head -n 1)
registered_of() {  # the gconv names of the module lines
  awk '$1 == "module" && $3 == "INTERNAL" { sub("//$", "", $2); print $2 }' "$conf_file"
}
mapfile -t registered < <(registered_of)
awk '$1 == "alias" || ($1 == "module" && $3 == "INTERNAL") { sub("//$", "", $2); print $2 }' "$conf_file" |
  LC_ALL=C sort -u >"$work/ours.names"
want_registered=$(printf '%s\n' "${listed[@]}" | sed -n 's/^[^=]*=\(..*\)$/\1/p')
if [[ -n $conf_file && $(printf '%s\n' "${registered[@]}") == "$want_registered" ]]; then
  ok "the bridge registers $(echo "${registered[@]}"), the variants with a gconv name"
else
  fail "the bridge's file '${conf_file#"$work/files"}' registers '$(echo "${registered[@]}")', not '$(echo $want_registered)'"
fi
for path in "$root" "$build_dir"; do
  found=$(grep -rlF -- "$path" "$work/files" "$work/dbgsym" || true)
  if [[ -n $found ]]; then fail "files name the build tree $path: ${found//$work\//}"; else ok "no file names $path"; fi
done

depends=$(dpkg-deb -f "$deb" Depends)
if [[ $depends == *libc6* && $depends == *libstdc++6* ]]; then ok "Depends: $depends"; else fail "Depends lacks libc6 or libstdc++6: '$depends'"; fi

# Every ELF file is stripped and finds its debug file in the -dbgsym package by build ID.
elf_count=0
while IFS= read -r -d '' file; do
  [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] || continue
  elf_count=$((elf_count + 1))
  rel=${file#"$work/files"}
  id=$(readelf -n "$file" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  if readelf -S "$file" | grep -E '\.(symtab|debug_info|comment) ' >/dev/null; then
    fail "$rel is not stripped"
  elif [[ -z $id || ! -f $work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug ]]; then
    fail "$rel: no debug file for build ID '$id' in the -dbgsym package"
  elif ! readelf --string-dump=.gnu_debuglink "$file" | grep "${id:2}.debug" >/dev/null; then
    fail "$rel has no debug link to its debug file"
  else
    ok "$rel stripped, debug file by build ID $id"
  fi
done < <(find "$work/files" -type f -print0)
((elf_count >= 4)) || fail "only $elf_count ELF files in the package"

# --- Install.

snapshot() {  # glibc's gconv folder: every entry's type, mode and target, every file's checksum
  (cd "$gconv_dir" && find . -printf '%y %m %p %l\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort -k 2)
}
if dpkg-query -W -f='${Status}' "$pkg_name" 2>/dev/null | grep -q "install ok installed"; then
  echo "package-test: $pkg_name is installed already (a run that ended early?); purging it first"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y "$pkg_name"
fi
snapshot >"$work/gconv.before"
# Every name glibc's iconv knows before the install: the bridge takes none.
iconv_names() { iconv -l | tr ', ' '\n\n' | sed -n 's|//$||p' | tr a-z A-Z | LC_ALL=C sort -u; }
iconv_names >"$work/names.before"
shadowed=$(LC_ALL=C comm -12 "$work/names.before" "$work/ours.names" | tr '\n' ' ')
if [[ -z $shadowed ]]; then ok "the bridge takes no name of glibc's"; else fail "the bridge takes glibc's names: $shadowed"; fi
# The package's own folders (those that do not exist yet) must go with it.
own_dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ { sub(/^\./, "", $6); print $6 }' | while read -r dir; do
  [[ -e $dir ]] || echo "$dir"
done)
installed=0
purge() {
  echo "package-test: apt-get purge -y $pkg_name"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y "$pkg_name"
}
cleanup() {
  if ((installed)); then purge >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "package-test: apt-get install -y $deb"
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"; then
  echo "package-test: FAILED: apt-get install $deb" >&2
  exit 1
fi
installed=1

# --- glibc's iconv, as installed, with no setting.

# grep reads to the end: with -q it would stop at the match, and under
# pipefail the writer's SIGPIPE would fail the pipe.
# iconv -l lists glibc's names as before and the bridge's besides.
iconv_names >"$work/names.installed"
if LC_ALL=C sort -u "$work/names.before" "$work/ours.names" | cmp -s - "$work/names.installed"; then
  ok "iconv -l lists glibc's names and $(echo $(cat "$work/ours.names"))"
else
  fail "iconv -l lists other than glibc's names and the bridge's: $(LC_ALL=C sort -u "$work/names.before" "$work/ours.names" | diff - "$work/names.installed" | head -n 10)"
fi

# Every registered variant by each of its names, both ways, on classic Big5
# text, which every variant reads alike.
classic=corpus/samples/classic.big5
iconv -f UCS-2LE -t UTF-8 corpus/samples/classic.ucs2le >"$work/classic.utf8"
for v in "${registered[@]}"; do
  for name in $(awk -v to="$v//" '$1 == "alias" && $3 == to { sub("//$", "", $2); print $2 }' "$conf_file") "$v"; do
    if iconv -f "$name" -t UTF-8 "$classic" >"$work/classic.$name.utf8" 2>"$work/classic.$name.err"; then
      same "iconv -f $name -t UTF-8 classic.big5" "$work/classic.$name.utf8" "$work/classic.utf8"
    else
      fail "iconv -f $name -t UTF-8 classic.big5: $(head -c 300 "$work/classic.$name.err")"
    fi
    if iconv -f UTF-8 -t "$name" "$work/classic.utf8" >"$work/classic.$name.back" 2>"$work/classic.$name.err"; then
      same "iconv -f UTF-8 -t $name back to classic.big5" "$work/classic.$name.back" "$classic"
    else
      fail "iconv -f UTF-8 -t $name: $(head -c 300 "$work/classic.$name.err")"
    fi
  done
done

samples=(corpus/samples/*.big5p corpus/samples/*.big5)
for sample in "${samples[@]}"; do
  base=$(basename "$sample")
  expected=${sample%.*}.ucs2le
  for target in UCS-2LE UTF-8 UTF-16 GB18030 ISO-8859-1; do
    flags=()
    [[ $target == ISO-8859-1 ]] && flags=(-c)
    want=$work/$base.$target.want got=$work/$base.$target.got
    want_status=0 got_status=0
    iconv "${flags[@]}" -f UCS-2LE -t "$target" "$expected" >"$want" 2>/dev/null || want_status=$?
    iconv "${flags[@]}" -f BIG5PLUS -t "$target" "$sample" >"$got" 2>"$got.err" || got_status=$?
    if ((want_status != got_status)); then
      fail "iconv ${flags[*]} -f BIG5PLUS -t $target $base exits $got_status, from UCS-2LE $want_status: $(head -c 300 "$got.err")"
    else
      same "iconv ${flags[*]} -f BIG5PLUS -t $target $base" "$got" "$want"
    fi
  done
  # The way back gives the sample itself from every target that holds all
  # of it; from what ISO-8859-1 kept, what the module itself gives.
  iconv -f ISO-8859-1 -t UTF-8 "$work/$base.ISO-8859-1.want" | icvconv -f UTF-8 -t BIG5+ >"$work/$base.latin1.want"
  if iconv -f ISO-8859-1 -t BIG5PLUS "$work/$base.ISO-8859-1.want" >"$work/$base.latin1.back" 2>"$work/$base.latin1.err"; then
    same "iconv -f ISO-8859-1 -t BIG5PLUS of what ISO-8859-1 kept of $base" "$work/$base.latin1.back" "$work/$base.latin1.want"
  else
    fail "iconv -f ISO-8859-1 -t BIG5PLUS of $base: $(head -c 300 "$work/$base.latin1.err")"
  fi
  for target in UTF-8 UTF-16 GB18030; do
    back=$work/$base.$target.back
    if iconv -f "$target" -t BIG5PLUS "$work/$base.$target.want" >"$back" 2>"$back.err"; then
      same "iconv -f $target -t BIG5PLUS back to $base" "$back" "$sample"
    else
      fail "iconv -f $target -t BIG5PLUS of $base: $(head -c 300 "$back.err")"
    fi
  done
done

# iconv(3) from C (the tree's streaming feeder, built here against the
# system's headers) and from Python, in small pieces.
if gcc -O2 -Wall -o "$work/iconv-feed" gconv/iconv_feed.c; then
  for sample in "${samples[@]}"; do
    base=$(basename "$sample")
    if "$work/iconv-feed" -i 7 -o 5 BIG5PLUS UTF-8 "$sample" >"$work/$base.c" 2>"$work/$base.c.err"; then
      same "iconv(3) from C, BIG5PLUS to UTF-8, $base" "$work/$base.c" "$work/$base.UTF-8.want"
    else
      fail "iconv(3) from C on $base: $(head -c 300 "$work/$base.c.err")"
    fi
    if "$work/iconv-feed" -i 5 -o 3 UTF-8 BIG5PLUS "$work/$base.UTF-8.want" >"$work/$base.c.back" 2>"$work/$base.c.err"; then
      same "iconv(3) from C, UTF-8 to BIG5PLUS, $base" "$work/$base.c.back" "$sample"
    else
      fail "iconv(3) from C, UTF-8 to BIG5PLUS, on $base: $(head -c 300 "$work/$base.c.err")"
    fi
  done
else
  fail "cannot compile a C program that calls iconv(3)"
fi
for sample in "${samples[@]}"; do
  base=$(basename "$sample")
  if python3 "$here/iconv_ctypes.py" BIG5PLUS UTF-16 "$sample" >"$work/$base.py" 2>"$work/$base.py.err"; then
    same "iconv(3) from Python ctypes, BIG5PLUS to UTF-16, $base" "$work/$base.py" "$work/$base.UTF-16.want"
  else
    fail "iconv(3) from Python ctypes on $base: $(head -c 300 "$work/$base.py.err")"
  fi
done

# Programs that open both ways even to read: xmllint, git, rsync, vim. The
# file name is the first eight Big5+-only characters.
name_sample=corpus/samples/big5plus-only
file_name=$(head -c 16 "$name_sample.big5p")
utf8_name=$(head -c 16 "$name_sample.ucs2le" | iconv -f UCS-2LE -t UTF-8)
for sample in corpus/samples/big5plus-only.big5p corpus/samples/fortunes.big5p; do
  base=$(basename "$sample")
  mkdir -p "$work/$base.programs"
  programs_check BIG5PLUS "$sample" "$work/$base.UTF-8.want" "$file_name" "$utf8_name" "$work/$base.programs"
done

# --- The loader library, from a project of its own.

pc_module_dir=$(pkg-config --variable=moduledir icv)
[[ $pc_module_dir == "$module_dir" ]] && ok "pkg-config: moduledir $pc_module_dir" || fail "pkg-config: moduledir is '$pc_module_dir', not $module_dir"
for route in find_package pkg-config; do
  option=OFF
  [[ $route == pkg-config ]] && option=ON
  out=$work/consumer-$route
  if ! cmake -S "$here/consumer" -B "$out" -G Ninja -DUSE_PKG_CONFIG=$option >"$out.log" 2>&1 ||
     ! cmake --build "$out" >>"$out.log" 2>&1; then
    fail "the consumer project does not build with $route: $(tail -n 5 "$out.log")"
    continue
  fi
  ok "the consumer project builds with $route"
  lib=$(ldd "$out/consumer" | awk '$1 == "libicvloader.so.0" { print $3 }')
  if [[ -n $lib && $(realpath "$lib") == $(realpath "/usr/lib/$triplet/libicvloader.so.0") ]]; then
    ok "$route: links the installed libicvloader.so.0"
  else
    fail "$route: libicvloader.so.0 resolves to '$lib', not the installed one"
  fi
  for sample in "${samples[@]}"; do
    base=$(basename "$sample")
    if "$out/consumer" BIG5+ UCS-2LE "$sample" >"$out.$base" 2>"$out.err"; then
      same "$route consumer: BIG5+ to UCS-2LE, $base" "$out.$base" "${sample%.*}.ucs2le"
    else
      fail "$route consumer on $base: $(head -c 300 "$out.err")"
    fi
  done
  if "$out/consumer" UTF-8 BIG5+ "$work/fortunes.big5p.UTF-8.want" >"$out.back" 2>"$out.err"; then
    same "$route consumer: UTF-8 to BIG5+" "$out.back" corpus/samples/fortunes.big5p
  else
    fail "$route consumer, UTF-8 to BIG5+: $(head -c 300 "$out.err")"
  fi
done

# --- The Python package, where Debian's python3 finds it: no PYTHONPATH,
# and from a folder outside the tree. No bytecode is written, which the
# purge below would find left behind (prerm removes what a root import
# writes).

python_dir=/usr/lib/python3/dist-packages/icv
where=$(cd "$work" && env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
  'import icv; print(icv.__file__); print(icv.module_dir())' 2>&1)
if [[ $where == "$python_dir/__init__.py"$'\n'"$module_dir" ]]; then
  ok "python3 imports icv from $python_dir, which uses $module_dir"
else
  fail "python3 -c 'import icv' gives: $where"
fi
for sample in "${samples[@]}"; do
  base=$(basename "$sample")
  if (cd "$work" && env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
      'import sys, icv; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().decode("big5plus").encode("utf-16-le"))' \
      "$root/$sample") >"$work/$base.python" 2>"$work/$base.python.err"; then
    same "python3: bytes.decode('big5plus') of $base" "$work/$base.python" "${sample%.*}.ucs2le"
  else
    fail "python3 decoding $base: $(head -c 300 "$work/$base.python.err")"
  fi
done

# --- The installed icvconv and its man page.

check "icvconv is /usr/bin/icvconv" test "$(command -v icvconv)" = /usr/bin/icvconv
listing=$(icvconv -l 2>&1)
[[ $listing == *"$module_dir"* ]] && ok "icvconv -l names $module_dir" || fail "icvconv -l does not name $module_dir: $listing"
# Every variant of the list, both ways with UTF-8 and UCS-2LE, on classic
# Big5 text.
for entry in "${listed[@]}"; do
  name=${entry%%=*}
  missing=""
  for pair in "$name -> UTF-8" "UTF-8 -> $name" "$name -> UCS-2LE" "UCS-2LE -> $name"; do
    grep -q -x -F -- "  $pair" <<<"$listing" || missing+=" '$pair'"
  done
  [[ -z $missing ]] && ok "icvconv -l lists $name both ways" || fail "icvconv -l lacks$missing"
  if icvconv -f "$name" -t UCS-2LE -o "$work/classic.$name.icvconv" "$classic" &&
     icvconv -f UCS-2LE -t "$name" -o "$work/classic.$name.icvconv.back" "$work/classic.$name.icvconv"; then
    same "icvconv -f $name -t UCS-2LE classic.big5" "$work/classic.$name.icvconv" corpus/samples/classic.ucs2le
    same "icvconv -f UCS-2LE -t $name back to classic.big5" "$work/classic.$name.icvconv.back" "$classic"
  else
    fail "icvconv with $name on classic.big5"
  fi
done
for sample in "${samples[@]}"; do
  base=$(basename "$sample")
  if (cd "$work" && icvconv -f BIG5+ -t UCS-2LE -o "$base.icvconv" "$root/$sample"); then
    same "icvconv -f BIG5+ -t UCS-2LE $base" "$work/$base.icvconv" "${sample%.*}.ucs2le"
  else
    fail "icvconv on $base"
  fi
done
# The modules load the installed transliteration library: e with acute, which
# Big5+ lacks, is rescued as a plain e.
rescued=$(printf 'x\xc3\xa9y' | icvconv -f UTF-8 -t BIG5+ --unmappable=translit 2>&1)
[[ $rescued == xey ]] && ok "icvconv --unmappable=translit uses the installed transliteration library" ||
  fail "icvconv --unmappable=translit gives '$rescued', not 'xey': the modules miss $module_dir/cjkv_translit.so.1"
check "man page /usr/share/man/man1/icvconv.1.gz" sh -c 'gzip -dc /usr/share/man/man1/icvconv.1.gz | grep -q "^\.TH ICVCONV"'

# --- Purge: nothing left, glibc's folder and cache as they were.

purge_status=0
purge || purge_status=$?
((purge_status)) || installed=0
check "apt-get purge $pkg_name" test "$purge_status" -eq 0
if dpkg-query -W -f='${Status}' "$pkg_name" 2>/dev/null | grep -q "installed"; then fail "$pkg_name is still known to dpkg"; else ok "dpkg no longer knows $pkg_name"; fi
left=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | while read -r file; do
  [[ -e $file || -L $file ]] && echo "$file"
done)
[[ -z $left ]] && ok "every file of the package is gone" || fail "left after purge: $left"
left=$(for dir in $own_dirs; do [[ -e $dir ]] && echo "$dir"; done)
[[ -z $left ]] && ok "the package's own folders are gone ($(echo $own_dirs))" || fail "folders left after purge: $left"
snapshot >"$work/gconv.after"
if diff "$work/gconv.before" "$work/gconv.after" >"$work/gconv.diff"; then
  ok "$gconv_dir and its gconv-modules.cache are byte for byte as before"
else
  fail "$gconv_dir differs from before the install: $(head -n 20 "$work/gconv.diff")"
fi
if iconv_names | cmp -s - "$work/names.before"; then
  ok "iconv -l lists glibc's names as before the install"
else
  fail "iconv -l after purge differs from before: $(iconv_names | diff "$work/names.before" - | head -n 10)"
fi

if ((failures)); then
  echo "package-test: $failures checks FAILED" >&2
  exit 1
fi
echo "package-test: every check passed"
