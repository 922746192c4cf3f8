#!/bin/bash
# Makes the benchmark corpora with corpus/make_corpus.sh, one folder per size:
#
#   bench/make_corpora.sh [--force] [SIZE...]   into bench/out/SIZE
#   BENCH_OUT=DIR bench/make_corpora.sh ...     into DIR/SIZE
#
# SIZE as make_corpus.sh --size takes it (16M, 160M), or "base": the text
# once, not repeated (about 1.5 MB). Without sizes it makes 16M (the default
# benchmark corpora), 160M (beside 16M for the linearity check) and base
# (for callgrind: the same mix of characters as the repeated ones). A folder
# already made from the current corpus scripts is kept unless --force is
# given. Installs the Debian packages that make_corpus.sh needs when missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${BENCH_OUT:-$here/out}

force=0
sizes=()
for arg in "$@"; do
    case $arg in
        --force) force=1 ;;
        -h | --help) sed -n '2,11p' "$0"; exit 0 ;;
        -*) echo "unknown option: $arg" >&2; exit 2 ;;
        *) sizes+=("$arg") ;;
    esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(16M 160M base)

need=()
for f in chinese song100 tang300; do [ -r /usr/share/games/fortunes/$f ] || need+=(fortunes-zh); done
for f in fortunes literature riddles; do [ -r /usr/share/games/fortunes/$f ] || need+=(fortunes-min); done
command -v opencc >/dev/null || need+=(opencc)
perl -MEncode::HanExtra -e1 2>/dev/null || need+=(libencode-hanextra-perl)
if [ ${#need[@]} -gt 0 ]; then
    mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
    echo "installing: ${need[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# A folder is current when its stamp names the same corpus scripts.
fingerprint=$(cat "$root/corpus/make_corpus.sh" "$root/corpus/big5p_corpus.pl" | md5sum | cut -d' ' -f1)
for size in "${sizes[@]}"; do
    dir=$out/$size
    if [ $force = 0 ] && [ "$(cat "$dir/.made" 2>/dev/null)" = "$size $fingerprint" ]; then
        echo "corpora $size: up to date in $dir"
        continue
    fi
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
done
