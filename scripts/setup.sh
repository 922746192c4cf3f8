#!/usr/bin/env bash
# Installs what the build needs (when missing, as root), then configures and
# builds the project into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
ensure_packages setup g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev python3

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICV_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
