#!/usr/bin/env bash
# Installs what the build and its tests need (when missing, as root), then configures and
# builds the project into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
packages=(g++ cmake ninja-build libgtest-dev libgmock-dev python3)
# The references the Big5 variants' tables are checked against (tests/tables).
packages+=(perl libtext-iconv-perl libencode-hanextra-perl icu-devtools librust-encoding-rs-dev)
# The detector's plausibility table is compared with a fresh run of its
# generator (tests/detect), whose inputs these are besides the base system's
# catalogues; its labelled set is written by the references above.
packages+=(unicode-data fortunes-zh gettext-base)
# The Python package: its extension, and its tests under Debian's python3.
packages+=(pybind11-dev python3-pybind11 python3-dev python3-pytest)
packages+=(python3-dask python3-distributed)  # icv.dask and its cluster tests
# The benchmarks build only when asked for (or when their library is there).
[[ " ${CMAKE_ARGS:-} " == *" -DICV_BENCHMARKS=ON "* ]] && packages+=(libbenchmark-dev)
ensure_packages setup "${packages[@]}"

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICV_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
