#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, and runs each for a bounded time
# from its seed corpus in fuzz/corpus/<target>. Installs what it needs when
# missing (as root).
#   FUZZ_BUDGET   core-seconds for all targets together, split evenly
#                 between them (default 600), so that more modules do not
#                 make the run longer
#   FUZZ_SECONDS  time per target instead (overrides FUZZ_BUDGET)
#   FUZZ_JOBS     targets fuzzed at the same time, each on a core of its
#                 own (default: the number of cores, over FUZZ_FORK); the
#                 run takes the budget over this
#   FUZZ_SEED     libFuzzer's seed (default 1)
#   FUZZ_FORK     parallel fuzzing processes per target (default 1)
#   FUZZ_TARGETS  the targets to run, separated by spaces (default every
#                 target the fuzz build lists); an instruction set's kernels
#                 that this CPU cannot run are reported and passed
# Each run starts from the target's committed inputs besides: those of
# fuzz/regressions/<target>, the faults found before (the sanitizer builds
# leave their replay to these runs). New inputs go to
# build-fuzz/corpus/<target>; a crash leaves its input in
# build-fuzz/artifacts/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
# libclang-rt-dev is the fuzzer runtime of the release's default clang.
ensure_packages fuzz clang libclang-rt-dev cmake ninja-build

seed=${FUZZ_SEED:-1}
fork=${FUZZ_FORK:-1}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DICV_FUZZ=ON -DICV_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null
# The fuzz build lists its targets, each with its seed corpus: those of the
# first module, one per further module, then one per instruction set's
# kernels.
declare -A corpus_of
all=()
while read -r t c; do
  corpus_of[$t]=$c
  all+=("$t")
done <"$build/fuzz/targets.txt"
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
  for t in "${targets[@]}"; do
    [[ -n ${corpus_of[$t]:-} ]] || { echo "fuzz: no target $t (see $build/fuzz/targets.txt)" >&2; exit 2; }
  done
else
  targets=("${all[@]}")
fi
seconds=${FUZZ_SECONDS:-$(((${FUZZ_BUDGET:-600} + ${#targets[@]} - 1) / ${#targets[@]}))}
start=$SECONDS
cmake --build "$build" --target "${targets[@]}"
echo "fuzz: building the targets took $((SECONDS - start))s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
parallel=()
if ((fork > 1)); then parallel=(-fork="$fork"); fi
jobs=${FUZZ_JOBS:-$(($(nproc) / fork))}
((jobs >= 1)) || jobs=1
mkdir -p "$build/artifacts"

fuzz_one() {  # target: its exit status in $build/<target>.status
  local t=$1 status=0 inputs=("fuzz/corpus/${corpus_of[$t]}")
  [[ -d fuzz/regressions/$t ]] && inputs+=("fuzz/regressions/$t")
  mkdir -p "$build/corpus/$t"
  "$build/fuzz/$t" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "${parallel[@]}" \
    "$build/corpus/$t" "${inputs[@]}" >"$build/$t.log" 2>&1 || status=$?
  echo "$status" >"$build/$t.status"
}

# A core idle while one target runs would be budget spent on nothing: as
# many targets run at once as there are cores, each for the same time.
echo "fuzz: ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  rm -f "$build/$t.status"
  fuzz_one "$t" &
  running=$((running + 1))
done
wait

failed=0
for t in "${targets[@]}"; do
  log="$build/$t.log"
  status=$(cat "$build/$t.status" 2>/dev/null || echo "no status")
  if [[ $status == 77 ]]; then
    echo "fuzz: $t not run: $(tail -n 1 "$log")"
    continue
  fi
  if [[ $status != 0 ]]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $t failed (exit status $status); the input is in $build/artifacts/, the log in $log" >&2
    failed=$((failed + 1))
    continue
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" | sed "s/^/fuzz: $t /" || true
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 | sed "s/^/fuzz: $t /" || true
done
((failed == 0)) || { echo "fuzz: $failed of ${#targets[@]} targets failed" >&2; exit 1; }
