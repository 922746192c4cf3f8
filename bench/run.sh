#!/bin/bash
# Runs every benchmark of the modules and prints one summary:
#   in memory   module_bench on the 16M corpora, the four modules of each
#               variant through their exported entry points (each other
#               variant on its own text, beside glibc and ICU where they
#               have it), the lanes of every module forced one by one,
#               Big5+ against glibc's iconv(3) BIG5, ICU's Big5 converter,
#               a scalar reference loop and memcpy, in
#               interleaved repetitions: medians, and ratios per repetition
#               with their range; Perl's big5plus decode of the same files
#   callgrind   instructions per character of the modules that read and
#               write Big5+ with the AVX2 and the scalar lane forced, and of
#               glibc, on the base corpora (the text once), start-up
#               subtracted
#   processes   icvconv -j 1 and glibc's iconv command on classic.big5 of 16M
#               and 160M, in turns: median wall time and peak RSS
#
#   bench/run.sh [--quick] [--reps N] [--no-callgrind] [--no-processes]
#
# --quick: 3 repetitions and fewer process runs, for trying the script.
# --reps N: N interleaved repetitions in memory (default 15).
# BENCH_BUILD (default build-bench) is the build folder, BENCH_OUT (default
# bench/out) the corpora and results; BENCH_CPU=N pins the timed runs to CPU
# N with taskset (a list such as 12,13 too); BENCH_JOBS (default 6) is the
# build's parallel jobs. Installs the Debian packages it needs when missing.
# All results stay in BENCH_OUT/results-TIME: the summary in summary.txt, the
# table of bench/README.md in speed-table.md.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
out=${BENCH_OUT:-$here/out}
export BENCH_OUT=$out

reps=15 perl_runs=5 proc_runs=10 callgrind=1 processes=1
while [ $# -gt 0 ]; do
    case $1 in
        --quick) reps=3 perl_runs=3 proc_runs=3 ;;
        --reps)
            [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "--reps needs a count above 0" >&2; exit 2; }
            reps=$2
            shift ;;
        --no-callgrind) callgrind=0 ;;
        --no-processes) processes=0 ;;
        -h | --help) sed -n '2,26p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")

log() { printf '== %s\n' "$*" >&2; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start=$(load)

# --- tools -----------------------------------------------------------------
. "$root/scripts/packages.sh"
pkgs=(g++ cmake ninja-build libbenchmark-dev libicu-dev libc-bin perl time)
[ $callgrind = 1 ] && pkgs+=(valgrind)
[ ${#pin[@]} = 0 ] || pkgs+=(util-linux)
ensure_packages bench/run.sh "${pkgs[@]}"

# --- build -----------------------------------------------------------------
log "building in $build"
# -g only adds line tables for callgrind; the code is the Release build's.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DICV_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-6}" --target module_bench module_callgrind_driver >/dev/null
modules=$build/modules
icvconv=${ICVCONV:-}
if [ -z "$icvconv" ] && cmake --build "$build" -j "${BENCH_JOBS:-6}" --target icvconv >/dev/null 2>&1; then
    icvconv=$build/icvconv/icvconv
fi

# --- corpora ---------------------------------------------------------------
sizes=(16M base)
[ $processes = 1 ] && sizes+=(160M)
"$here/make_corpora.sh" "${sizes[@]}" >&2
c16=$out/16M cbase=$out/base
res=$out/results-$(date +%Y%m%d-%H%M%S)
mkdir -p "$res"
log "results in $res"

# --- in memory -------------------------------------------------------------
log "module_bench ($reps interleaved repetitions)"
"${pin[@]}" "$build/bench/module_bench" --corpus_dir="$c16" --module_dir="$modules" --reps="$reps" \
    --summary_tsv="$res/inmemory.tsv" --markdown="$res/speed-table.md" \
    --benchmark_out="$res/module_bench.json" --benchmark_out_format=json > "$res/module_bench.txt" 2>&1 || {
    cat "$res/module_bench.txt" >&2
    log "module_bench failed"
    exit 1
}

log "Perl big5plus decode ($perl_runs runs, median)"
corpora=(classic.big5 fortunes.big5p big5plus-only.big5p ascii-heavy.big5p ascii-heavy-classic.big5)
(cd "$c16" && "${pin[@]}" perl "$here/perl_decode.pl" --runs "$perl_runs" "${corpora[@]}") > "$res/perl.tsv"

# --- callgrind -------------------------------------------------------------
if [ $callgrind = 1 ]; then
    log "callgrind"
    driver=$build/bench/module_callgrind_driver
    # ir OUTFILE LANE ARGS...: the driver under callgrind, with ICV_LANE=LANE
    # unless LANE is empty; prints the Ir total and the lane the run reports.
    ir() {
        local f=$1 lane=$2 env=() said
        shift 2
        [ -n "$lane" ] && env=(ICV_LANE="$lane")
        said=$(env "${env[@]}" valgrind --tool=callgrind --callgrind-out-file="$f" "$driver" --module_dir="$modules" "$@" 2> "$f.log") ||
            { cat "$f.log" >&2; return 1; }
        printf '%s\t%s\n' "$(awk '/^(summary|totals):/ { print $2; exit }' "$f")" "${said##* lane=}"
    }
    : > "$res/callgrind.tsv"
    for name in "${corpora[@]}"; do
        base=${name%.*}
        chars=$(perl -e 'local $/; my $b = <STDIN>; my $h = () = $b =~ /[\x80-\xFF][\x00-\xFF]?/g; print length($b) - $h' < "$cbase/$name")
        impls=(avx2 scalar)
        # glibc reads the classic corpora only.
        [ "${name##*.}" = big5 ] && impls+=(glibc)
        # Both ways: the corpus to UCS-2LE and UTF-8, and back to Big5+ from
        # the UCS-2LE that reading it gives and from its UTF-8 (one character
        # for each of the corpus's).
        iconv -f UCS-2LE -t UTF-8 "$cbase/$base.ucs2le" > "$res/$base.utf8"
        for way in UCS-2LE UTF-8 from-UCS-2LE from-UTF-8; do
            case $way in
                from-UCS-2LE) input=$cbase/$base.ucs2le way_args=(--from=UCS-2LE --to=BIG5+) ;;
                from-UTF-8) input=$res/$base.utf8 way_args=(--from=UTF-8 --to=BIG5+) ;;
                *) input=$cbase/$name way_args=(--to="$way") ;;
            esac
            for impl in "${impls[@]}"; do
                args=("${way_args[@]}") lane=$impl
                [ "$impl" = glibc ] && args+=(--glibc) lane=
                f=$res/callgrind.$impl.$way.$base
                IFS=$'\t' read -r full said < <(ir "$f.out" "$lane" "${args[@]}" "$input")
                IFS=$'\t' read -r empty _ < <(ir "$f.empty.out" "$lane" "${args[@]}" --empty "$input")
                [ "$impl" = glibc ] && said=-
                printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$impl" "$way" "$base" "$chars" "$full" "$empty" "$said" >> "$res/callgrind.tsv"
            done
        done
    done
fi

# --- whole processes -------------------------------------------------------
if [ $processes = 1 ]; then
    log "whole processes ($proc_runs runs each, in turns)"
    # command_of NAME FILE: sets cmd to that converter's command line on FILE.
    command_of() {
        case $1 in
            iconv) cmd=(iconv -f BIG5 -t UCS-2LE "$2") ;;
            icvconv) cmd=("$icvconv" -M "$modules" -j 1 -f BIG5+ -t UCS-2LE "$2") ;;
        esac
    }
    : > "$res/process.tsv"
    for size in 16M 160M; do
        file=$out/$size/classic.big5
        names=(iconv)
        if [ -n "$icvconv" ]; then
            # Timed only when it gives the expected bytes.
            command_of icvconv "$file"
            if "${cmd[@]}" 2> "$res/icvconv.err" | cmp -s - "$out/$size/classic.ucs2le"; then
                names+=(icvconv)
            else
                log "icvconv left out: it did not give the expected output ($res/icvconv.err)"
            fi
        fi
        for ((r = 0; r < proc_runs; ++r)); do
            for ((i = 0; i < ${#names[@]}; ++i)); do
                # Each run another one first.
                name=${names[$(((i + r) % ${#names[@]}))]}
                command_of "$name" "$file"
                t0=$(date +%s%N)
                /usr/bin/time -f %M -o "$res/time.out" "${pin[@]}" "${cmd[@]}" > /dev/null
                t1=$(date +%s%N)
                printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$size" "$(stat -c %s "$file")" "$(((t1 - t0) / 1000))" \
                    "$(cat "$res/time.out")" >> "$res/process.tsv"
            done
        done
    done
fi

# --- summary ---------------------------------------------------------------
{
    dirty=$(git -C "$root" status --porcelain -- generic_iconv encodings kernels pairs CMakeLists.txt 2>/dev/null | wc -l)
    echo "Module sources: last changed in $(git -C "$root" log -1 --format='%h %s' -- generic_iconv encodings kernels pairs 2>/dev/null)$([ "$dirty" = 0 ] || echo ", with $dirty changed module source file(s)")"
    echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average at the start $load_start, at the end $(load)"
    echo
    echo "In memory, 16M corpora ($c16)"
    sed -n '/^Modules in /,$p' "$res/module_bench.txt"
    echo
    echo "Perl's big5plus decode() alone, same files, median of $perl_runs runs (not interleaved with the above)"
    awk -F'\t' '
        BEGIN { printf "%-24s %10s %9s %8s\n", "file", "chars", "ns/char", "MB/s" }
        { printf "%-24s %10d %9.2f %8.0f\n", $1, $3, $4, $5 }' "$res/perl.tsv"
    if [ $callgrind = 1 ]; then
        echo
        echo "Instructions per character under callgrind, base corpora ($cbase): (Ir of the run - Ir of the run without input) / characters"
        echo "avx2, scalar: the module BIG5+%TO (from-X: X%BIG5+) with that lane asked for (ICV_LANE); lane: what the run reports it chose"
        awk -F'\t' '
            { ipc[$1 "," $2 "," $3] = ($5 - $6) / $4; row[NR] = $0 }
            END {
                printf "%-20s %-12s %-7s %-7s %10s %9s %8s\n", "corpus", "to", "impl", "lane", "chars", "Ir/char", "x glibc"
                for (r = 1; r <= NR; r++) {
                    split(row[r], f, "\t")
                    g = "glibc," f[2] "," f[3]
                    k = f[1] "," f[2] "," f[3]
                    xg = (g in ipc) ? sprintf("%.2f", ipc[g] / ipc[k]) : "-"
                    printf "%-20s %-12s %-7s %-7s %10d %9.1f %8s\n", f[3], f[2], f[1], f[7], f[4], ipc[k], xg
                }
            }' "$res/callgrind.tsv"
    fi
    if [ $processes = 1 ]; then
        echo
        echo "Whole processes on classic.big5 > /dev/null, $proc_runs runs each in turns: $([ -n "$icvconv" ] && echo "icvconv -j 1 -f BIG5+ -t UCS-2LE, ")iconv -f BIG5 -t UCS-2LE"
        echo "wall time median (min-max); peak RSS the largest of the runs; 160M/16M = ratio of the medians (linear: about 10)"
        sort -t$'\t' -k1,1 -k2,2 -k4,4n "$res/process.tsv" | awk -F'\t' '
            { k = $1 "," $2; n[k]++; t[k, n[k]] = $4 / 1e6; if ($5 > rss[k]) rss[k] = $5; bytes[k] = $3
              if (!(k in seen)) { seen[k] = 1; order[++m] = k } }
            function median(k,   c) { c = n[k]; return c % 2 ? t[k, (c + 1) / 2] : (t[k, c / 2] + t[k, c / 2 + 1]) / 2 }
            END {
                printf "%-8s %-5s %10s %22s %8s %10s %9s\n", "impl", "input", "bytes", "wall s", "MB/s", "peak RSS", "160M/16M"
                for (i = 1; i <= m; i++) {
                    k = order[i]; split(k, p, ",")
                    lin = (p[2] == "160M" && ((p[1] ",16M") in n)) ? sprintf("%.2f", median(k) / median(p[1] ",16M")) : ""
                    printf "%-8s %-5s %10d %8.3f (%.3f-%.3f) %8.0f %7.1f MB %9s\n", p[1], p[2], bytes[k], median(k),
                        t[k, 1], t[k, n[k]], bytes[k] / median(k) / 1e6, rss[k] / 1024, lin
                }
                for (i = 1; i <= m; i++) {
                    k = order[i]; split(k, p, ",")
                    if (p[1] == "icvconv" && (("iconv," p[2]) in n))
                        printf "icvconv -j 1 x iconv (throughput, medians), %s: %.2f\n", p[2], median("iconv," p[2]) / median(k)
                }
            }'
    fi
    echo
    echo "bench/README.md table: $res/speed-table.md"
} | tee "$res/summary.txt"
