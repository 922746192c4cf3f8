#!/bin/bash
# Runs every benchmark of the module and prints one summary table:
#   in memory   module_bench on the 16M corpora: the module (whole input in
#               one call, and 64 KiB chunks), glibc's iconv(3) BIG5 on the
#               classic corpus, the direct table loop (the limit); Perl's
#               big5plus decode of the same files
#   callgrind   instructions per character, module and glibc, on the base
#               corpora (the text once), start-up subtracted
#   processes   icvconv against glibc's iconv command on classic.big5 of
#               16M and 160M: time (hyperfine) and peak RSS (GNU time)
#
#   bench/run.sh [--quick]
#
# --quick: one repetition and fewer process runs, for trying the script.
# BENCH_BUILD (default build-bench) is the build folder, BENCH_OUT (default
# bench/out) the corpora and results; BENCH_CPU=N pins the timed runs to CPU
# N with taskset. Installs the Debian packages it needs when missing. All
# results stay in BENCH_OUT/results-TIME, the summary in summary.txt there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
out=${BENCH_OUT:-$here/out}
export BENCH_OUT=$out

quick=0
for arg in "$@"; do
    case $arg in
        --quick) quick=1 ;;
        -h | --help) sed -n '2,19p' "$0"; exit 0 ;;
        *) echo "unknown argument: $arg" >&2; exit 2 ;;
    esac
done
if [ $quick = 1 ]; then
    reps=1 perl_runs=1 hf_small=(--runs 3) hf_large=(--runs 2)
else
    reps=8 perl_runs=5 hf_small=(--warmup 2 --runs 10) hf_large=(--warmup 1 --runs 5)
fi
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")

log() { printf '== %s\n' "$*" >&2; }

# --- tools -----------------------------------------------------------------
declare -A tool_pkg=([g++]=g++ [cmake]=cmake [ninja]=ninja-build [valgrind]=valgrind
                     [hyperfine]=hyperfine [iconv]=libc-bin [perl]=perl)
need=()
for t in "${!tool_pkg[@]}"; do command -v "$t" >/dev/null || need+=("${tool_pkg[$t]}"); done
[ -x /usr/bin/time ] || need+=(time)
[ -r /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v taskset >/dev/null || [ ${#pin[@]} = 0 ] || need+=(util-linux)
if [ ${#need[@]} -gt 0 ]; then
    log "installing: ${need[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- build -----------------------------------------------------------------
log "building in $build"
# -g only adds line tables for callgrind; the code is the Release build's.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DICV_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target icv_module module_bench module_callgrind_driver >/dev/null
module=$build/modules/BIG5+%UCS-2LE.so
icvconv=${ICVCONV:-}
if [ -z "$icvconv" ]; then
    # The converter is built here when its sources build; else the main
    # build's copy; else that part is pending.
    if cmake --build "$build" --target icvconv >/dev/null 2>&1 && [ -x "$build/icvconv/icvconv" ]; then
        icvconv=$build/icvconv/icvconv
    elif [ -x "$root/build/icvconv/icvconv" ]; then
        icvconv=$root/build/icvconv/icvconv
    fi
fi
icvconv_cmd=()
if [ -n "$icvconv" ]; then
    icvconv_cmd=("$icvconv")
    # Point it at this build's module when it can be told.
    "$icvconv" --help 2>/dev/null | grep -q -- '--module-dir' && icvconv_cmd+=(-M "$build/modules")
fi

# --- corpora ---------------------------------------------------------------
"$here/make_corpora.sh" 16M 160M base >&2
c16=$out/16M c160=$out/160M cbase=$out/base
res=$out/results-$(date +%Y%m%d-%H%M%S)
mkdir -p "$res"
log "results in $res"
corpora=(classic.big5 fortunes.big5p big5plus-only.big5p ascii-heavy.big5p)
icvconv_note="pending (not built: no build/icvconv/icvconv)"
if [ ${#icvconv_cmd[@]} -gt 0 ]; then
    # Timed only when it gives the expected bytes.
    if "${icvconv_cmd[@]}" -f BIG5+ -t UCS-2LE "$c16/classic.big5" 2> "$res/icvconv.err" | cmp -s - "$c16/classic.ucs2le"; then
        icvconv_note=
    else
        icvconv_note="left out: $icvconv did not give the expected output ($res/icvconv.err)"
        icvconv_cmd=()
    fi
fi

# --- in memory -------------------------------------------------------------
log "module_bench ($reps repetitions)"
bench_args=(--corpus_dir="$c16" --module="$module" --summary_tsv="$res/inmemory.tsv"
            --benchmark_out="$res/module_bench.json" --benchmark_out_format=json)
if [ "$reps" -gt 1 ]; then
    bench_args+=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
                 --benchmark_report_aggregates_only=true)
else
    bench_args+=(--benchmark_min_time=0.2)
fi
"${pin[@]}" "$build/bench/module_bench" "${bench_args[@]}" > "$res/module_bench.txt" 2>&1 || {
    cat "$res/module_bench.txt" >&2
    log "module_bench failed"
    exit 1
}

log "Perl big5plus decode ($perl_runs runs, best)"
(cd "$c16" && "${pin[@]}" perl "$here/perl_decode.pl" --runs "$perl_runs" "${corpora[@]}") > "$res/perl.tsv"

# --- callgrind -------------------------------------------------------------
log "callgrind"
driver=$build/bench/module_callgrind_driver
ir() { # ir OUTFILE ARGS...: runs the driver under callgrind, prints Ir total
    local f=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$f" "$driver" --module="$module" "$@" > /dev/null 2> "$f.log" ||
        { cat "$f.log" >&2; return 1; }
    awk '/^(summary|totals):/ { print $2; exit }' "$f"
}
: > "$res/callgrind.tsv"
for name in "${corpora[@]}"; do
    base=${name%.*}
    impls=(module)
    [ "$base" = classic ] && impls+=(glibc)
    chars=$(perl -e 'local $/; my $b = <STDIN>; my $h = () = $b =~ /[\x80-\xFF][\x00-\xFF]?/g; print length($b) - $h' < "$cbase/$name")
    for impl in "${impls[@]}"; do
        flag=()
        [ "$impl" = glibc ] && flag=(--glibc)
        full=$(ir "$res/callgrind.$impl.$base.out" "${flag[@]}" "$cbase/$name")
        empty=$(ir "$res/callgrind.$impl.$base.empty.out" "${flag[@]}" --empty "$cbase/$name")
        printf '%s\t%s\t%s\t%s\t%s\n' "$impl" "$base" "$chars" "$full" "$empty" >> "$res/callgrind.tsv"
    done
done
callgrind_annotate --auto=yes --include="$root" "$res/callgrind.module.classic.out" \
    > "$res/callgrind.module.classic.txt" 2>/dev/null || true

# --- whole processes -------------------------------------------------------
log "whole processes"
: > "$res/process.tsv"
for size in 16M 160M; do
    file=$out/$size/classic.big5
    hf=("${hf_small[@]}")
    [ "$size" = 160M ] && hf=("${hf_large[@]}")
    cmds=()
    names=()
    if [ ${#icvconv_cmd[@]} -gt 0 ]; then
        names+=(icvconv)
        cmds+=("$(printf '%q ' "${pin[@]}" "${icvconv_cmd[@]}" -f BIG5+ -t UCS-2LE "$file")> /dev/null")
    fi
    names+=(iconv)
    cmds+=("$(printf '%q ' "${pin[@]}" iconv -f BIG5 -t UCS-2LE "$file")> /dev/null")
    hf_args=()
    for i in "${!cmds[@]}"; do hf_args+=(-n "${names[$i]}" "${cmds[$i]}"); done
    hyperfine --style none "${hf[@]}" --export-csv "$res/hyperfine.$size.csv" "${hf_args[@]}" \
        > "$res/hyperfine.$size.txt" 2>&1 || { cat "$res/hyperfine.$size.txt" >&2; exit 1; }
    bytes=$(stat -c %s "$file")
    for i in "${!cmds[@]}"; do
        # Peak RSS in KiB: the largest of three runs.
        if [ "${names[$i]}" = icvconv ]; then run=("${icvconv_cmd[@]}" -f BIG5+ -t UCS-2LE "$file")
        else run=(iconv -f BIG5 -t UCS-2LE "$file"); fi
        rss=$(for _ in 1 2 3; do
            /usr/bin/time -f "rss %M" -o "$res/time.out" "${pin[@]}" "${run[@]}" > /dev/null
            awk '$1 == "rss" { print $2 }' "$res/time.out"
        done | sort -n | tail -1)
        mean=$(awk -F, -v n="${names[$i]}" '$1 == n { print $2 }' "$res/hyperfine.$size.csv")
        sd=$(awk -F, -v n="${names[$i]}" '$1 == n { print $3 }' "$res/hyperfine.$size.csv")
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "${names[$i]}" "$size" "$bytes" "$mean" "$sd" "$rss" >> "$res/process.tsv"
    done
done

# --- summary ---------------------------------------------------------------
{
    echo "Module: $module"
    dirty=$(git -C "$root" status --porcelain -- generic_iconv encodings "BIG5+%UCS-2LE.cpp" module.map CMakeLists.txt 2>/dev/null | wc -l)
    echo "Module sources: last changed in $(git -C "$root" log -1 --format='%h %s' -- generic_iconv encodings "BIG5+%UCS-2LE.cpp" module.map 2>/dev/null)$([ "$dirty" = 0 ] || echo ", with $dirty changed module source file(s)")"
    echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    echo "In memory, 16M corpora ($c16), best of $reps repetition(s); Perl: decode() alone, best of $perl_runs"
    echo "ns/char = time / characters (a byte < 0x80 is one, else two bytes are one); MB/s = 10^6 input bytes/s"
    echo "x glibc = throughput / glibc's on the same bytes; x limit = module throughput / the direct table loop's"
    awk -F'\t' '
        FNR == 1 && FILENAME ~ /inmemory/ { next }
        FILENAME ~ /inmemory/ { ns[$1 "," $2 "," $3] = $6; mb[$1 "," $2 "," $3] = $7; next }
        { c = $1; sub(/\.[^.]*$/, "", c); ns["Perl,whole," c] = $4; mb["Perl,whole," c] = $5 }
        END {
            printf "%-14s %-9s %-7s %9s %8s %8s %8s\n", "corpus", "mode", "impl", "ns/char", "MB/s", "x glibc", "x limit"
            split("classic fortunes big5plus-only ascii-heavy", cs, " ")
            split("whole chunk64K", ms, " ")
            split("module glibc Perl limit", is, " ")
            for (m = 1; m <= 2; m++) for (c = 1; c <= 4; c++) for (i = 1; i <= 4; i++) {
                k = is[i] "," ms[m] "," cs[c]
                if (!(k in ns)) continue
                g = "glibc," ms[m] "," cs[c]; l = "limit," ms[m] "," cs[c]
                xg = (g in ns) ? sprintf("%.2f", ns[g] / ns[k]) : "-"
                xl = (is[i] == "module" && (l in ns)) ? sprintf("%.2f", ns[l] / ns[k]) : "-"
                printf "%-14s %-9s %-7s %9.2f %8.0f %8s %8s\n", cs[c], ms[m], is[i], ns[k], mb[k], xg, xl
            }
        }' "$res/inmemory.tsv" "$res/perl.tsv"
    echo
    echo "Instructions per character under callgrind, base corpora ($cbase): (Ir of the run - Ir of the run without input) / characters"
    awk -F'\t' '
        { ipc[$1 "," $2] = ($4 - $5) / $3; row[NR] = $0 }
        END {
            printf "%-14s %-7s %10s %13s %11s %9s %8s\n", "corpus", "impl", "chars", "Ir", "Ir start-up", "Ir/char", "x glibc"
            for (r = 1; r <= NR; r++) {
                split(row[r], f, "\t")
                g = "glibc," f[2]
                xg = (g in ipc) ? sprintf("%.2f", ipc[g] / ipc[f[1] "," f[2]]) : "-"
                printf "%-14s %-7s %10d %13d %11d %9.1f %8s\n", f[2], f[1], f[3], f[4], f[5], ipc[f[1] "," f[2]], xg
            }
        }' "$res/callgrind.tsv"
    echo
    echo "Where the module's instructions go (classic, base): source lines by Ir per character, the top ten"
    awk -v chars="$(awk -F'\t' '$1 == "module" && $2 == "classic" { print $3 }' "$res/callgrind.tsv")" '
        /^-- Auto-annotated source:/ { src = $NF; next }
        src == "" || src ~ /^bench\// || /=>/ || /events annotated/ { next }
        /^ *[0-9][0-9,]* / {
            n = $1; gsub(",", "", n); line = $0; sub(/^ *[0-9][0-9,]* *(\([ 0-9.]*%\))? */, "", line)
            printf "%12.2f  %s: %s\n", n / chars, src, line
        }' "$res/callgrind.module.classic.txt" | sort -rn | head -10 | cut -c1-160
    echo
    if [ ${#icvconv_cmd[@]} -eq 0 ]; then
        echo "Whole processes: icvconv $icvconv_note; iconv alone"
    else
        echo "Whole processes on classic.big5 > /dev/null: ${icvconv_cmd[*]} -f BIG5+ -t UCS-2LE, iconv -f BIG5 -t UCS-2LE"
    fi
    echo "hyperfine mean ± sd; peak RSS from GNU time; 160M/16M = time ratio (linear: about 10)"
    awk -F'\t' '
        { t[$1 "," $2] = $4; row[NR] = $0 }
        END {
            printf "%-8s %-5s %10s %8s %8s %8s %10s %9s\n", "impl", "input", "bytes", "mean s", "sd s", "MB/s", "peak RSS", "160M/16M"
            for (r = 1; r <= NR; r++) {
                split(row[r], f, "\t")
                lin = (f[2] == "160M" && ((f[1] ",16M") in t)) ? sprintf("%.2f", f[4] / t[f[1] ",16M"]) : ""
                printf "%-8s %-5s %10d %8.3f %8.3f %8.0f %7.1f MB %9s\n", f[1], f[2], f[3], f[4], f[5], f[3] / f[4] / 1e6, f[6] / 1024, lin
            }
            for (r = 1; r <= NR; r++) {
                split(row[r], f, "\t")
                if (f[1] == "icvconv" && (("iconv," f[2]) in t))
                    printf "icvconv x iconv (throughput), %s: %.2f\n", f[2], t["iconv," f[2]] / f[4]
            }
        }' "$res/process.tsv"
} | tee "$res/summary.txt"
