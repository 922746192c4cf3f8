#!/bin/bash
# Remakes the committed samples in a temporary folder and compares them byte
# for byte, so a change to the corpus scripts or to the Debian packages they
# read shows up. For developers: it needs the packages make_corpus.sh lists.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fresh=$tmp/samples

"$here/make_corpus.sh" --samples "$fresh" > "$tmp/log" || { cat "$tmp/log"; exit 1; }

status=0
for path in "$here"/samples/* "$fresh"/*; do
    name=${path##*/}
    [ "$name" = README ] && continue
    if [ ! -e "$here/samples/$name" ]; then
        echo "not committed: $name"; status=1
    elif [ ! -e "$fresh/$name" ]; then
        echo "no longer made: $name"; status=1
    elif [ "$path" = "$here/samples/$name" ]; then
        if cmp -s "$path" "$fresh/$name"; then
            echo "same: $name"
        else
            echo "differs: $name ($(cmp "$path" "$fresh/$name" 2>&1 | sed 's/.*differ: //'))"
            status=1
        fi
    fi
done
[ "$status" -eq 0 ] && echo "samples match a fresh run" || echo "samples differ from a fresh run"
exit "$status"
