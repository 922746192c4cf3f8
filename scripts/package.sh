#!/usr/bin/env bash
# Builds the Debian package in build-deb/ (a tree configured for a system
# install, prefix /usr) and prints the file names of the package and of its
# -dbgsym package. Installs what it needs when missing (as root).
#   DEB_BUILD_DIR  the build folder (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
# pybind11-dev and python3-dev: the package holds the Python package icv.
ensure_packages package g++ cmake ninja-build dpkg-dev file binutils pybind11-dev python3-dev

build=${DEB_BUILD_DIR:-build-deb}
# --fresh: settings cached by an earlier configure never reach a package.
cmake --fresh -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DICV_WERROR=ON -DBUILD_TESTING=OFF -DICV_BENCHMARKS=OFF >/dev/null
rm -f "$build"/*.deb "$build"/*.ddeb
cmake --build "$build" --target package >"$build/package.log" 2>&1 || { cat "$build/package.log" >&2; exit 1; }
ls "$PWD/$build"/*.deb "$PWD/$build"/*.ddeb
