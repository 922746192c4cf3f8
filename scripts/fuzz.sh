#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, and runs each for a bounded time
# from its seed corpus in fuzz/corpus/<target>. Installs what it needs when
# missing (as root).
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_SEED     libFuzzer's seed (default 1)
#   FUZZ_FORK     parallel fuzzing processes per target (default 1)
#   FUZZ_TARGETS  the targets to run, separated by spaces (default every
#                 target the fuzz build lists); an instruction set's kernels
#                 that this CPU cannot run are reported and passed
# New inputs go to build-fuzz/corpus/<target>; a crash leaves its input in
# build-fuzz/artifacts/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
# libclang-rt-dev is the fuzzer runtime of the release's default clang.
ensure_packages fuzz clang libclang-rt-dev cmake ninja-build

seconds=${FUZZ_SECONDS:-60}
seed=${FUZZ_SEED:-1}
fork=${FUZZ_FORK:-1}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DICV_FUZZ=ON -DICV_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null
# The fuzz build lists its targets: those of the first module, one per
# further module, then one per instruction set's kernels.
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  mapfile -t targets <"$build/fuzz/targets.txt"
fi
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
parallel=()
if ((fork > 1)); then parallel=(-fork="$fork"); fi

for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts"
  log="$build/$t.log"
  seeds=fuzz/corpus/$t
  [[ $t == kernels_*_fuzz ]] && seeds=fuzz/corpus/kernels_fuzz  # one seed corpus for every instruction set
  echo "fuzz: $t for ${seconds}s"
  status=0
  "$build/fuzz/$t" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "${parallel[@]}" \
    "$build/corpus/$t" "$seeds" >"$log" 2>&1 || status=$?
  if ((status == 77)); then
    echo "fuzz: $t not run: $(tail -n 1 "$log")"
    continue
  fi
  if ((status != 0)); then
    tail -n 60 "$log" >&2
    echo "fuzz: $t failed; the input is in $build/artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" | sed "s/^/fuzz: $t /" || true
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 | sed "s/^/fuzz: $t /" || true
done
