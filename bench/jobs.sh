#!/bin/bash
# icvconv -j N on a 1 GB file of classic Big5 (the 16M corpus 64 times), to
# UCS-2LE on /dev/null, in turns: median wall time and peak RSS for -j 1, 2,
# 4 and 8, glibc's iconv command (its own BIG5), and what this machine gives
# eight independent one-stream conversions: eight `icvconv -j 1` at once,
# each on an eighth of the bytes. That last figure is the ceiling of any
# eight-way split of the same work; the ratios say how near -j 8 comes.
# Last, -j 1 and -j 8 on the same text without its newlines: one line,
# which -j 8 can only convert as one stream.
#
#   bench/jobs.sh [RUNS]      (default 5 runs of each)
#
# Uses the build of bench/run.sh (BENCH_BUILD, default build-bench) and its
# corpora (BENCH_OUT, default bench/out); run that first.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
out=${BENCH_OUT:-$here/out}
runs=${1:-5}
icvconv=$build/icvconv/icvconv
modules=$build/modules
src=$out/16M/classic.big5
[ -x "$icvconv" ] && [ -f "$src" ] || { echo "run bench/run.sh first (needs $icvconv and $src)" >&2; exit 2; }

big=$out/1G/classic.big5 part=$out/1G/classic-eighth.big5 line=$out/1G/classic-one-line.big5
mkdir -p "$out/1G"
if [ ! -f "$big" ] || [ "$big" -ot "$src" ]; then
    for _ in $(seq 64); do cat "$src"; done > "$big"
    head -c $(($(stat -c %s "$big") / 8)) "$big" > "$part"
fi
if [ ! -f "$line" ] || [ "$line" -ot "$big" ]; then tr -d '\n' < "$big" > "$line"; fi
bytes=$(stat -c %s "$big")

# The parallel run must give the one-stream bytes before it is timed.
if ! cmp -s <("$icvconv" -M "$modules" -j 1 -f BIG5+ -t UCS-2LE "$big") \
            <("$icvconv" -M "$modules" -j 8 -f BIG5+ -t UCS-2LE "$big"); then
    echo "icvconv -j 8 and -j 1 differ on $big" >&2
    exit 1
fi

names=(j1 j2 j4 j8 iconv eight line1 line8)
run() {
    case $1 in
        j*) "$icvconv" -M "$modules" -j "${1#j}" -f BIG5+ -t UCS-2LE "$big" > /dev/null ;;
        line*) "$icvconv" -M "$modules" -j "${1#line}" -f BIG5+ -t UCS-2LE "$line" > /dev/null ;;
        iconv) iconv -f BIG5 -t UCS-2LE "$big" > /dev/null ;;
        eight)
            for _ in $(seq 8); do "$icvconv" -M "$modules" -j 1 -f BIG5+ -t UCS-2LE "$part" > /dev/null & done
            wait ;;
    esac
}
tsv=$(mktemp)
trap 'rm -f "$tsv" "$tsv.rss"' EXIT
for ((r = 0; r < runs; ++r)); do
    for ((i = 0; i < ${#names[@]}; ++i)); do
        name=${names[$(((i + r) % ${#names[@]}))]}  # each run another one first
        t0=$(date +%s%N)
        /usr/bin/time -f %M -o "$tsv.rss" bash -c "$(declare -f run); big='$big' part='$part' line='$line' icvconv='$icvconv' modules='$modules' run $name"
        t1=$(date +%s%N)
        printf '%s\t%s\t%s\n' "$name" $(((t1 - t0) / 1000)) "$(tail -1 "$tsv.rss")" >> "$tsv"
    done
done

echo "1 GB ($bytes bytes) classic Big5 to UCS-2LE on /dev/null, $runs runs each in turns, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -F'\t' -v bytes="$bytes" '
    { t[$1] = t[$1] " " $2; if ($3 > rss[$1]) rss[$1] = $3 }
    function median(name,   v, n, i, j, x) {
        n = split(substr(t[name], 2), v, " ")
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
        return v[int((n + 1) / 2)] / 1e6
    }
    END {
        label["j1"] = "icvconv -j 1"; label["j2"] = "icvconv -j 2"; label["j4"] = "icvconv -j 4"
        label["j8"] = "icvconv -j 8"; label["iconv"] = "iconv -f BIG5 (glibc)"
        label["eight"] = "8 x icvconv -j 1 on 1/8 at once"
        label["line1"] = "icvconv -j 1, no newlines"; label["line8"] = "icvconv -j 8, no newlines"
        printf "%-32s %9s %9s %12s %12s\n", "", "median s", "GB/s", "x icvconv -j1", "peak RSS MB"
        split("j1 j2 j4 j8 iconv eight line1 line8", order, " ")
        for (i = 1; i <= 8; ++i) {
            k = order[i]
            printf "%-32s %9.3f %9.2f %12.2f %12.1f\n", label[k], median(k), bytes / median(k) / 1e9,
                   median("j1") / median(k), rss[k] / 1024
        }
        printf "icvconv -j 8 x iconv command: %.1f; -j 8 reaches %.0f%% of the eight-stream ceiling\n",
               median("iconv") / median("j8"), 100 * median("eight") / median("j8")
        printf "without newlines -j 8 takes %.2f times the time of -j 1\n", median("line8") / median("line1")
    }' "$tsv"
