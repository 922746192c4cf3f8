#!/bin/bash
# Makes the benchmark corpora with corpus/make_corpus.sh, one folder per size:
#
#   bench/make_corpora.sh [--force] [SIZE...]   into bench/out/SIZE
#   BENCH_OUT=DIR bench/make_corpora.sh ...     into DIR/SIZE
#
# SIZE as make_corpus.sh --size takes it (16M, 160M), or "base": the text
# once, not repeated (about 1.5 MB). Without sizes it makes 16M (the default
# benchmark corpora), 160M (beside 16M for the linearity check) and base
# (for callgrind: the same mix of characters as the repeated ones). Besides
# make_corpus.sh's files each folder gets ascii-heavy-classic.big5 (with its
# .ucs2le): the mostly-ASCII text in classic Big5 codes only, which glibc
# reads too; and each variant folder without fortunes.ucs2le (BIG5-HKSCS,
# whose text holds characters beyond the BMP) gets fortunes-bmp.ID with its
# .utf8 and .ucs2le: that text less those characters, written and read by
# the variant's first reference (glibc), for the UCS-2LE modules. A folder already made from the current corpus scripts is kept
# unless --force is given. Installs the Debian packages that make_corpus.sh
# needs when missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${BENCH_OUT:-$here/out}

force=0
sizes=()
for arg in "$@"; do
    case $arg in
        --force) force=1 ;;
        -h | --help) sed -n '2,18p' "$0"; exit 0 ;;
        -*) echo "unknown option: $arg" >&2; exit 2 ;;
        *) sizes+=("$arg") ;;
    esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(16M 160M base)

. "$root/scripts/packages.sh"
ensure_packages make_corpora.sh fortunes-zh fortunes-min opencc libencode-hanextra-perl libc-bin

# A folder is current when its stamp names the same corpus scripts.
fingerprint=$(cat "$root/corpus/make_corpus.sh" "$root/corpus/big5p_corpus.pl" | md5sum | cut -d' ' -f1)
for size in "${sizes[@]}"; do
    dir=$out/$size
    if [ $force = 0 ] && [ "$(cat "$dir/.made" 2>/dev/null)" = "$size $fingerprint" ]; then
        echo "corpora $size: up to date in $dir"
    else
        echo "corpora $size: making in $dir"
        rm -rf "$dir"
        mkdir -p "$dir"
        size_args=(--size "$size")
        [ "$size" = base ] && size_args=()
        "$root/corpus/make_corpus.sh" "${size_args[@]}" "$dir" > "$dir/make.log" 2>&1 || {
            cat "$dir/make.log" >&2
            exit 1
        }
        sed -n '/^in /,$p' "$dir/make.log"
        echo "$size $fingerprint" > "$dir/.made"
    fi
    if [ ! -s "$dir/ascii-heavy-classic.ucs2le" ]; then
        # As classic.big5 is made: glibc's BIG5 writes the text, -c drops the
        # few characters it lacks (and exits 1), Perl's big5plus reads it.
        rc=0
        iconv -c -f UCS-2LE -t BIG5 "$dir/ascii-heavy.ucs2le" > "$dir/ascii-heavy-classic.big5" || rc=$?
        [ "$rc" -le 1 ] || { echo "iconv to BIG5 failed ($rc)" >&2; exit 1; }
        perl "$root/corpus/big5p_corpus.pl" expect "$dir/ascii-heavy-classic.big5" "$dir/ascii-heavy-classic.ucs2le"
        (cd "$dir" && perl "$root/corpus/big5p_corpus.pl" stats ascii-heavy-classic.big5)
    fi
    for vdir in "$dir"/*/; do
        id=$(basename "$vdir")
        # Only BIG5-HKSCS has a glibc reference among the variants without a UCS-2LE text.
        [ -e "$vdir/fortunes.$id" ] && [ ! -e "$vdir/fortunes.ucs2le" ] && [ "$id" = big5hkscs ] || continue
        [ -s "$vdir/fortunes-bmp.ucs2le" ] && continue
        perl -CSD -pe 's/[^\x{0}-\x{FFFF}]//g' "$vdir/fortunes.utf8" | iconv -f UTF-8 -t BIG5-HKSCS > "$vdir/fortunes-bmp.$id"
        iconv -f BIG5-HKSCS -t UTF-8 "$vdir/fortunes-bmp.$id" > "$vdir/fortunes-bmp.utf8"
        iconv -f BIG5-HKSCS -t UCS-2LE "$vdir/fortunes-bmp.$id" > "$vdir/fortunes-bmp.ucs2le"
    done
done
