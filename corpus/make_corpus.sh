#!/bin/bash
# Makes Big5 corpora from Debian packages, each with the output the converter
# must give for it, decoded independently: Big5+ files by Perl's big5plus, the
# other variants' files by the first reference of the variant's table.
#
#   corpus/make_corpus.sh [OUTDIR]            full corpora, default corpus/out
#   corpus/make_corpus.sh --size N [OUTDIR]   each repeated to >= N bytes
#                                             (N may end in K or M)
#   corpus/make_corpus.sh --samples [OUTDIR]  small corpora, default corpus/samples
#
# Needs: apt-get install fortunes-zh fortunes-min opencc libencode-hanextra-perl
# libtext-iconv-perl (iconv comes with libc-bin), and the Big5-UAO table in
# generators/data/big5-uao-2.50/b2u.txt.
#
# Files made in OUTDIR, each NAME.big5p (or classic.big5) with NAME.ucs2le:
#   fortunes       fortunes-zh in Traditional characters, encoded by big5plus
#   classic        the same text encoded by glibc's BIG5, so only classic codes
#   big5plus-only  every code outside the classic Big5 grid that has a character
#   ascii-heavy    English fortunes-min text with Chinese lines, ~90% ASCII bytes
# and in OUTDIR/ID for each variant ID (big5 cp950 big5hkscs big5_2003 big5uao),
# each NAME.ID with NAME.utf8, and NAME.ucs2le when all of it lies in the BMP:
#   fortunes       the same Traditional text with phrases of the variant's own
#                  characters at line ends, encoded by the variant's reference
#   ID-only        every code of the variant that BIG5+ reads differently or
#                  lacks, in code order
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool="$here/big5p_corpus.pl"
zh_dir=/usr/share/games/fortunes
zh_files=(chinese song100 tang300)
en_files=(fortunes literature riddles)
variants=(big5 cp950 big5hkscs big5_2003 big5uao)
# Samples take whole fortunes from the head of each file up to these budgets
# (UTF-8 bytes), which keeps every sample file under 200 KB.
zh_budget=40000
en_budget=30000

mode=full
size=0
while [ $# -gt 0 ]; do
    case $1 in
        --samples) mode=samples; shift ;;
        --size)
            [ $# -ge 2 ] || { echo "--size needs a byte count" >&2; exit 2; }
            case $2 in
                *[kK]) size=$(( ${2%?} * 1024 )) ;;
                *[mM]) size=$(( ${2%?} * 1024 * 1024 )) ;;
                *[!0-9]* | '') echo "--size: not a byte count: $2" >&2; exit 2 ;;
                *) size=$2 ;;
            esac
            mode=size
            shift 2 ;;
        -h | --help) sed -n '2,25p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ "$mode" = samples ]; then
    out=${1:-$here/samples}
else
    out=${1:-$here/out}
fi

missing=()
for f in "${zh_files[@]}"; do [ -r "$zh_dir/$f" ] || missing+=(fortunes-zh); done
for f in "${en_files[@]}"; do [ -r "$zh_dir/$f" ] || missing+=(fortunes-min); done
command -v opencc >/dev/null || missing+=(opencc)
command -v iconv >/dev/null || missing+=(libc-bin)
perl -MEncode::HanExtra -e1 2>/dev/null || missing+=(libencode-hanextra-perl)
perl -MText::Iconv -e1 2>/dev/null || missing+=(libtext-iconv-perl)
if [ ${#missing[@]} -gt 0 ]; then
    echo "missing: apt-get install $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')" >&2
    exit 1
fi

perl "$tool" selftest

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

budget=()
[ "$mode" = samples ] && budget=(--budget "$zh_budget")
perl "$tool" text "${budget[@]}" "${zh_files[@]/#/$zh_dir/}" > "$work/zh-hans.utf8"
# The package has shipped UTF-8 since 2004; iconv only proves that it is.
iconv -f UTF-8 -t UTF-8 "$work/zh-hans.utf8" > /dev/null
opencc -c s2t.json -i "$work/zh-hans.utf8" -o "$work/zh-hant.utf8"

perl "$tool" encode "$work/zh-hant.utf8" "$work/fortunes.big5p"
perl "$tool" expect "$work/fortunes.big5p" "$work/fortunes.ucs2le"

# -c drops what glibc's BIG5 lacks and then exits 1; anything else is a failure.
rc=0
iconv -c -f UTF-8 -t BIG5 "$work/zh-hant.utf8" > "$work/classic.big5" || rc=$?
[ "$rc" -le 1 ] || { echo "iconv to BIG5 failed ($rc)" >&2; exit 1; }
all=$(wc -m < "$work/zh-hant.utf8")
kept=$(iconv -f BIG5 -t UTF-8 "$work/classic.big5" | wc -m)
echo "classic.big5: $kept characters, $((all - kept)) dropped that glibc BIG5 cannot encode"
# glibc's BIG5 table differs from ours in places, so its reading of these
# bytes is no reference; Perl's big5plus with our overrides is.
perl "$tool" expect "$work/classic.big5" "$work/classic.ucs2le"

perl "$tool" only "$work/fortunes.big5p" "$work/big5plus-only.big5p"
perl "$tool" expect "$work/big5plus-only.big5p" "$work/big5plus-only.ucs2le"

en_budget_args=()
[ "$mode" = samples ] && en_budget_args=(--budget "$en_budget")
perl "$tool" text "${en_budget_args[@]}" "${en_files[@]/#/$zh_dir/}" > "$work/english.txt"
perl "$tool" mix "$work/english.txt" "$work/fortunes.big5p" "$work/ascii-heavy.big5p"
perl "$tool" expect "$work/ascii-heavy.big5p" "$work/ascii-heavy.ucs2le"

for id in "${variants[@]}"; do
    mkdir -p "$work/$id"
    perl "$tool" variant "$id" "$work/zh-hant.utf8" "$work/$id"
done

names=(fortunes.big5p classic.big5 big5plus-only.big5p ascii-heavy.big5p)
copy() {  # FROM TO NAME...: each corpus with its expected outputs
    local from=$1 to=$2 name
    shift 2
    mkdir -p "$to"
    if [ "$mode" = size ]; then
        perl "$tool" repeat "$size" "$from" "$to" "$@"
    else
        for name in "$@"; do
            cp "$from/$name" "$to/"
            for expected in "$from/${name%.*}".{utf8,ucs2le}; do
                [ ! -e "$expected" ] || cp "$expected" "$to/"
            done
        done
    fi
}
copy "$work" "$out" "${names[@]}"
for id in "${variants[@]}"; do
    copy "$work/$id" "$out/$id" "fortunes.$id" "$id-only.$id"
done

echo "in $out:"
(cd "$out" && perl "$tool" stats "${names[@]}")
(cd "$out" && for id in "${variants[@]}"; do echo "$id/fortunes.$id" "$id/$id-only.$id"; done |
    xargs perl "$tool" variant-stats)
