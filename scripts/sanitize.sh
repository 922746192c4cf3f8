#!/usr/bin/env bash
# Builds and runs the whole test suite (but for the tests labelled static,
# which run none of the tree's code) with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak detection on), then the tests that use
# threads with ThreadSanitizer, each in a build folder of its own
# (build-asan, build-tsan). With the ASan build it also runs icvconv, when
# it is built, over the samples. Installs what it needs when missing (as
# root).
#   SANITIZE=asan or SANITIZE=tsan   run only that build
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
ensure_packages sanitize g++ cmake ninja-build libgtest-dev libgmock-dev libasan8 libubsan1 libtsan2 python3

jobs=$(nproc)
# A sanitizer report must fail the run, and must not look like the
# converter's own exit status 1 for bad input.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=99:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=99
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=99:suppressions=$PWD/scripts/tsan.supp"

# -O1 and line tables only: the sanitizers check every access at any
# optimisation level and name file and line with these, and the test
# programs compile in about half the time of -O2 -g. The benchmarks
# measure nothing under a sanitizer.
configure_and_build() {  # folder, sanitizers, [targets...]
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICV_WERROR=ON -DICV_SANITIZE="$2" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DICV_BENCHMARKS=OFF ${CMAKE_ARGS:-} >/dev/null
  local folder=$1 start=$SECONDS
  shift 2
  cmake --build "$folder" ${1:+--target "$@"}
  echo "sanitize: building $folder took $((SECONDS - start))s"
}

# icvconv over every sample must give the expected bytes, and over bad
# input stop or go on as asked, with no sanitizer report.
run_icvconv() {  # build folder
  local tool=$1/icvconv/icvconv modules=$1/modules tmp status
  [[ -x $tool ]] || { echo "sanitize: $tool was not built" >&2; exit 1; }
  tmp=$(mktemp -d)
  for input in corpus/samples/*.big5p corpus/samples/*.big5; do
    "$tool" -M "$modules" -f BIG5+ -t UCS-2LE "$input" >"$tmp/out"
    cmp -s "$tmp/out" "${input%.*}.ucs2le" || { echo "sanitize: icvconv output differs for $input" >&2; exit 1; }
  done
  { head -c 3000 corpus/samples/fortunes.big5p; printf '\x80IL--41\xa4\x0a'; head -c 999 corpus/samples/classic.big5; printf '\xa4'; } >"$tmp/bad"
  for option in --illegal=stop --illegal=drop --illegal=replace --illegal=hex --restore-hex; do
    status=0
    "$tool" -M "$modules" -f BIG5+ -t UCS-2LE "$option" "$tmp/bad" >/dev/null 2>&1 || status=$?
    if ((status != 0 && status != 1)); then
      echo "sanitize: icvconv $option on bad input exited $status" >&2
      exit 1
    fi
  done
  rm -rf "$tmp"
  echo "sanitize: icvconv passed over the samples and bad input"
}

want=" ${SANITIZE:-asan tsan} "
if [[ $want == *" asan "* ]]; then
  configure_and_build build-asan address,undefined
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE static
  run_icvconv build-asan
fi

# ThreadSanitizer slows the one-shot conversions (a library load at each
# open) some twentyfold, so only the tests that use threads run here.
if [[ $want == *" tsan "* ]]; then
  configure_and_build build-tsan thread reliability_linked_test reliability_module_test icvconv icvconv_test
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(reliability_[a-z]+_test\.([a-z_]+/)?threads\.|Parallel\.)'
fi
