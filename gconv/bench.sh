#!/usr/bin/env bash
# Speed of the gconv bridge beside glibc's own BIG5 converter, on the same
# classic Big5 bytes (which both read alike), through glibc's iconv command
# and through iconv(3) fed in small pieces.
#
#   gconv/bench.sh [BUILD_DIR] [SIZE_MB] [RUNS]
#
# BUILD_DIR defaults to build, SIZE_MB to 16, RUNS to 5; the best run counts.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
size_mb=${2:-16}
runs=${3:-5}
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

# best_of LABEL COMMAND...: runs COMMAND with its output in a file, prints
# the best rate in MB/s of input, and keeps the output for comparison.
best_of() {
  local label=$1 best=0
  shift
  for ((i = 0; i < runs; i++)); do
    local start end ns
    start=$(date +%s%N)
    "$@" >"$work/out.$label"
    end=$(date +%s%N)
    ns=$((end - start))
    if ((best == 0 || ns < best)); then best=$ns; fi
  done
  awk -v b="$bytes" -v ns="$best" -v l="$label" \
    'BEGIN { printf "%-34s %8.1f MB/s  %7.1f ms\n", l, b / 1048576 / (ns / 1e9), ns / 1e6 }'
}

echo "input: $bytes bytes of classic Big5 ($(basename "$input")), best of $runs runs"
for target in UCS-2LE UTF-8; do
  best_of "glibc-BIG5.$target" iconv -f BIG5 -t "$target" "$input"
  best_of "bridge.$target" env GCONV_PATH="$gconv_dir" iconv -f BIG5PLUS -t "$target" "$input"
  cmp -s "$work/out.glibc-BIG5.$target" "$work/out.bridge.$target" ||
    echo "  note: the two outputs differ for $target"
done
for piece in 64 4096; do
  best_of "glibc-BIG5.feed-$piece.UCS-2LE" "$feed" -i "$piece" -o "$piece" BIG5 UCS-2LE "$input"
  best_of "bridge.feed-$piece.UCS-2LE" \
    env GCONV_PATH="$gconv_dir" "$feed" -i "$piece" -o "$piece" BIG5PLUS UCS-2LE "$input"
done
