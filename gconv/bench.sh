#!/usr/bin/env bash
# Speed of the gconv bridge, for every variant it registers, beside glibc's
# own BIG5 converter, on the same classic Big5 text (which all read and
# write alike), both ways through
# glibc's iconv command, and through iconv(3) fed in small pieces. The contenders run in turn, one
# repetition of each per round, so that a busy machine slows all alike;
# each row gives the median of its repetitions, in CPU time when perf is
# installed, and the rate in MB of the Big5 text per second. Both run with the same
# GCONV_PATH, so glibc reads the same gconv-modules files for both.
#
#   gconv/bench.sh [BUILD_DIR] [SIZE_MB] [RUNS]
#
# BUILD_DIR defaults to build, SIZE_MB to 16, RUNS to 9.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
size_mb=${2:-16}
runs=${3:-9}
gconv_dir=$(realpath "$build/gconv")
feed=$gconv_dir/iconv-feed
for f in "$gconv_dir/icv-big5plus.so" "$gconv_dir/gconv-modules" "$feed"; do
  if [[ ! -e $f ]]; then
    echo "bench.sh: $f is missing; build first: cmake --build $build" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/classic.big5
while (($(stat -c %s "$input" 2>/dev/null || echo 0) < size_mb * 1048576)); do
  cat corpus/samples/classic.big5 >>"$input"
done
bytes=$(stat -c %s "$input")
export GCONV_PATH=$gconv_dir
mapfile -t variants < <(awk '$1 == "module" && $3 == "INTERNAL" { sub("//$", "", $2); print $2 }' \
  "$gconv_dir/gconv-modules")

# Each case: a label, then the command; its output goes to a file. A
# bridge row names the glibc row whose output it must match.
labels=() commands=() peers=()
add() {  # PEER LABEL COMMAND...: PEER is the index of the glibc row, or -
  peers+=("$1")
  labels+=("$2")
  shift 2
  commands+=("$(printf '%q ' "$@")")
}
glibc_row() { add - "$@"; peer=$((${#labels[@]} - 1)); }
for target in UTF-8 UCS-2LE UTF-16; do
  glibc_row "glibc BIG5 to $target" iconv -f BIG5 -t "$target" "$input"
  for v in "${variants[@]}"; do add "$peer" "bridge $v to $target" iconv -f "$v" -t "$target" "$input"; done
done
# The way back, from the same text in UTF-8 and UCS-2LE.
for source in UTF-8 UCS-2LE; do
  iconv -f BIG5 -t "$source" "$input" >"$work/classic.$source"
  glibc_row "glibc $source to BIG5" iconv -f "$source" -t BIG5 "$work/classic.$source"
  for v in "${variants[@]}"; do add "$peer" "bridge $source to $v" iconv -f "$source" -t "$v" "$work/classic.$source"; done
done
for piece in 64 4096; do
  glibc_row "glibc BIG5 to UTF-8, iconv(3) pieces of $piece" "$feed" -i "$piece" -o "$piece" BIG5 UTF-8 "$input"
  add "$peer" "bridge ${variants[0]} to UTF-8, iconv(3) pieces of $piece" \
    "$feed" -i "$piece" -o "$piece" "${variants[0]}" UTF-8 "$input"
done

# The outputs, kept once for comparison; the timed runs write to /dev/null,
# so that the file system's cost of a write stays out of the figures.
for i in "${!labels[@]}"; do
  eval "${commands[$i]}" >"$work/out.$i"
done
# CPU time (perf's task-clock) when perf is at hand, which a machine busy
# with other work disturbs less than elapsed time; elapsed time otherwise.
clock="elapsed time"
command -v perf >/dev/null && perf stat -x, -e task-clock true 2>/dev/null && clock="CPU time"
time_ns() {  # COMMAND: prints its time in ns
  if [[ $clock == "CPU time" ]]; then
    perf stat -x, -e task-clock -o "$work/perf" -- "$@" >/dev/null
    awk -F, '$3 == "task-clock" { printf "%d\n", $1 * 1e6 }' "$work/perf"
  else
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
  fi
}
declare -A times
for ((round = 0; round < runs; round++)); do
  for i in "${!labels[@]}"; do
    times[$i]+="$(eval "time_ns ${commands[$i]}") "
  done
done

echo "input: $bytes bytes of classic Big5; $clock, median of $runs interleaved runs"
for i in "${!labels[@]}"; do
  median=$(tr ' ' '\n' <<<"${times[$i]}" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  awk -v b="$bytes" -v ns="$median" -v l="${labels[$i]}" \
    'BEGIN { printf "%-52s %8.1f MB/s  %7.1f ms\n", l, b / 1048576 / (ns / 1e9), ns / 1e6 }'
  # A bridge row's output must match its glibc row's.
  if [[ ${peers[$i]} != - ]] && ! cmp -s "$work/out.${peers[$i]}" "$work/out.$i"; then
    echo "  note: the output differs from that of '${labels[${peers[$i]}]}'"
  fi
done
