#!/bin/bash
# icvconv -j N on a 1 GB file of classic Big5 (the 16M corpus 64 times) to
# UCS-2LE, against its ceiling: N `icvconv -j 1` processes at once, each on
# a 1/N slice of the same file cut at newlines, which is what this machine
# gives any N-way split of the same work. Timed in turns (each repetition
# starts with another one), medians of wall time, ratios per repetition:
#
#   -j 1, -j 2, -j 4 ... -j N and the N processes, to /dev/null;
#   glibc's iconv command (its own BIG5), to /dev/null;
#   -j 1 and -j N with -o FILE, a file beside the input (same file system),
#   and the N processes each with -o a file of its own;
#   -j 1 and -j N on the same text without its newlines: one line, which
#   -j N can only convert as one stream.
#
# Peak memory is the largest resident size of any one process of a run.
#
#   bench/jobs.sh [--jobs N] [--runs R] [--no-iconv] [--no-file] [--try OPTIONS]...
#
# --jobs N: the N of -j N and of the ceiling (default 8).
# --runs R: repetitions of each (default 5).
# --no-iconv, --no-file: leave out the iconv command (5 s a run) or the -o runs.
# --try OPTIONS: times -j N with these icvconv options too, in the same turns
# (--try --chunk-size=262144: an A/B of the segment size against the ceiling).
# BENCH_CPU pins every timed run to those CPUs with taskset (13,14 for
# --jobs 2; 7-14 for 8); BENCH_BUILD (default build-bench) is the Release
# build, made here when missing, with BENCH_JOBS (default 6) jobs; BENCH_OUT
# (default bench/out) holds the corpora and the 1 GB files; ICVCONV times
# another build of icvconv with the same modules. The results go to
# BENCH_OUT/jobs-TIME.txt too.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
out=${BENCH_OUT:-$here/out}
export BENCH_OUT=$out

jobs=8 runs=5 with_iconv=1 with_file=1 tries=()
count() { [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$1 needs a count above 0" >&2; exit 2; }; }
while [ $# -gt 0 ]; do
    case $1 in
        --jobs) count "$1" "${2:-}"; jobs=$2; shift ;;
        --runs) count "$1" "${2:-}"; runs=$2; shift ;;
        --no-iconv) with_iconv=0 ;;
        --no-file) with_file=0 ;;
        --try) [ $# -ge 2 ] || { echo "--try needs icvconv options" >&2; exit 2; }; tries+=("$2"); shift ;;
        -h | --help) sed -n '2,29p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")

. "$root/scripts/packages.sh"
pkgs=(g++ cmake ninja-build time coreutils libc-bin)
[ ${#pin[@]} = 0 ] || pkgs+=(util-linux)
ensure_packages bench/jobs.sh "${pkgs[@]}"

# The build of bench/run.sh (-g only adds line tables), so that both time the same code.
mkdir -p "$out"
log=$out/jobs-build.log
{ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g &&
    cmake --build "$build" -j "${BENCH_JOBS:-6}" --target icvconv; } > "$log" 2>&1 ||
    { echo "building icvconv in $build failed: see $log" >&2; exit 2; }
icvconv=${ICVCONV:-$build/icvconv/icvconv}
modules=$build/modules
"$here/make_corpora.sh" 16M >&2
src=$out/16M/classic.big5

dir=$out/1G
big=$dir/classic.big5 line=$dir/classic-one-line.big5
mkdir -p "$dir"
if [ ! -f "$big" ] || [ "$big" -ot "$src" ]; then
    for _ in $(seq 64); do cat "$src"; done > "$big.part" && mv "$big.part" "$big"
fi
if [ ! -f "$line" ] || [ "$line" -ot "$big" ]; then tr -d '\n' < "$big" > "$line"; fi
# The ceiling's slices: N files of whole lines, as near 1/N each as lines allow.
slices=$dir/slices-of-$jobs
if [ ! -f "$slices/done" ] || [ "$slices/done" -ot "$big" ]; then
    rm -rf "$slices" && mkdir -p "$slices"
    split -n "l/$jobs" -a 3 -d "$big" "$slices/part-"
    touch "$slices/done"
fi
bytes=$(stat -c %s "$big")
convert=("$icvconv" -M "$modules" -f BIG5+ -t UCS-2LE)

# Every way must give the one-stream bytes before it is timed.
"${convert[@]}" -j 1 "$big" > "$dir/expected.ucs2le"
check() {
    cmp -s "$dir/expected.ucs2le" "$1" || { echo "$2 differs from -j 1 on $big" >&2; exit 1; }
}
check <("${convert[@]}" -j "$jobs" "$big") "-j $jobs"
for try in "${tries[@]}"; do
    check <("${convert[@]}" -j "$jobs" $try "$big") "-j $jobs $try"
done
cmp -s <(cat "$slices"/part-*) "$big" || { echo "the slices in $slices do not make $big" >&2; exit 1; }
if [ $with_file = 1 ]; then
    "${convert[@]}" -j "$jobs" -o "$dir/out.ucs2le" "$big"
    check "$dir/out.ucs2le" "-j $jobs -o"
fi
rm -f "$dir/expected.ucs2le" "$dir/out.ucs2le"

names=()
for ((n = 1; n < jobs; n *= 2)); do names+=("j$n"); done
names+=("j$jobs" ceiling)
for ((t = 0; t < ${#tries[@]}; ++t)); do names+=("try$t"); done
[ $with_iconv = 1 ] && names+=(iconv)
[ $with_file = 1 ] && names+=(o1 "o$jobs" oceiling)
names+=(line1 "line$jobs")

# One timed run of name; what it writes to a file it removes after.
run() {
    case $1 in
        j*) "${convert[@]}" -j "${1#j}" "$big" > /dev/null ;;
        try*) "${convert[@]}" -j "$jobs" ${tries[${1#try}]} "$big" > /dev/null ;;
        o*ceiling)
            for part in "$slices"/part-*; do "${convert[@]}" -j 1 -o "$part.out" "$part" & done
            wait ;;
        ceiling)
            for part in "$slices"/part-*; do "${convert[@]}" -j 1 "$part" > /dev/null & done
            wait ;;
        o*) "${convert[@]}" -j "${1#o}" -o "$dir/out.ucs2le" "$big" ;;
        line*) "${convert[@]}" -j "${1#line}" "$line" > /dev/null ;;
        iconv) iconv -f BIG5 -t UCS-2LE "$big" > /dev/null ;;
    esac
}
tsv=$(mktemp)
trap 'rm -f "$tsv" "$tsv.rss" "$dir/out.ucs2le" "$slices"/part-*.out' EXIT
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < runs; ++r)); do
    for ((i = 0; i < ${#names[@]}; ++i)); do
        name=${names[$(((i + r) % ${#names[@]}))]}
        t0=$(date +%s%N)
        "${pin[@]}" /usr/bin/time -f %M -o "$tsv.rss" \
            bash -c "$(declare -f run); $(declare -p convert big line dir slices jobs tries); run $name"
        t1=$(date +%s%N)
        rm -f "$dir/out.ucs2le" "$slices"/part-*.out
        printf '%s\t%s\t%s\t%s\n' "$r" "$name" $(((t1 - t0) / 1000)) "$(tail -1 "$tsv.rss")" >> "$tsv"
    done
done

report=$out/jobs-$(date +%Y%m%d-%H%M%S).txt
{
    echo "1 GB ($bytes bytes) classic Big5 to UCS-2LE, -j $jobs, $runs runs each in turns," \
        "CPUs ${BENCH_CPU:-any}, load $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
    awk -F'\t' -v n="$jobs" -v bytes="$bytes" -v order="${names[*]}" -v tried="$(printf '%s\037' "${tries[@]}")" '
        BEGIN { split(tried, tries, "\037") }
        { t[$2, $1] = $3 / 1e6; if ($4 > rss[$2]) rss[$2] = $4; runs = $1 + 1 > runs ? $1 + 1 : runs }
        function sort(v, k,   i, j, x) {
            for (i = 2; i <= k; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
        }
        function median(v, k) { sort(v, k); return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2 }
        function time_of(name,   v, r) { for (r = 0; r < runs; ++r) v[r + 1] = t[name, r]; return median(v, runs) }
        # a over b per repetition: the median, and the least and most.
        function ratio(a, b,   v, r, m) {
            for (r = 0; r < runs; ++r) v[r + 1] = t[b, r] / t[a, r]
            m = median(v, runs)
            return sprintf("%.2f (%.2f-%.2f)", m, v[1], v[runs])
        }
        function label(name) {
            if (name == "ceiling") return n " x icvconv -j 1 on 1/" n " at once"
            if (name == "oceiling") return n " x icvconv -j 1 -o on 1/" n " at once"
            if (name == "iconv") return "iconv -f BIG5 (glibc)"
            if (name ~ /^try/) return "icvconv -j " n " " tries[substr(name, 4) + 1]
            if (name ~ /^j/) return "icvconv -j " substr(name, 2)
            if (name ~ /^o/) return "icvconv -j " substr(name, 2) " -o FILE"
            return "icvconv -j " substr(name, 5) ", no newlines"
        }
        END {
            k = split(order, names, " ")
            printf "%-48s %9s %7s %18s %12s\n", "", "median s", "GB/s", "x -j 1 (min-max)", "peak RSS MB"
            for (i = 1; i <= k; ++i) {
                name = names[i]
                base = name ~ /^o/ ? "o1" : name ~ /^line/ ? "line1" : "j1"
                printf "%-48s %9.3f %7.2f %18s %12.1f\n", label(name), time_of(name), bytes / time_of(name) / 1e9,
                       ratio(name, base), rss[name] / 1024
            }
            printf "-j %d against its ceiling (%d processes at once), per repetition: %s\n", n, n, ratio("j" n, "ceiling")
            for (i = 1; ("try" (i - 1), 0) in t; ++i)
                printf "-j %d %s against the ceiling: %s\n", n, tries[i], ratio("try" (i - 1), "ceiling")
            if (("o" n, 0) in t) printf "-j %d -o FILE against %d processes with -o: %s\n", n, n, ratio("o" n, "oceiling")
            if (("iconv", 0) in t) printf "-j %d against the iconv command: %s\n", n, ratio("j" n, "iconv")
        }' "$tsv"
} | tee "$report"
