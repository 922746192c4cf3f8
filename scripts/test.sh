#!/usr/bin/env bash
# Builds everything and runs every test: the normal suite, then the
# sanitizer builds and the bounded fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
for extra in scripts/sanitize.sh scripts/fuzz.sh; do
  if [[ -x $extra ]]; then "$extra"; fi
done
