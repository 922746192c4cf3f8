#!/usr/bin/env bash
# Regenerates translit/translit_tab.cpp from Unicode's data, installing
# Debian's unicode-data when it is missing. The build never runs this: the
# table is committed.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
ensure_packages gen_translit python3 unicode-data
python3 generators/gen_translit_table.py
