#!/bin/bash
# Remakes the committed samples (those of each variant in their own folder)
# in a temporary folder and compares them byte for byte, so a change to the
# corpus scripts, the tables they choose codes by or the Debian packages they
# read shows up. For developers: it needs the packages make_corpus.sh lists.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fresh=$tmp/samples

"$here/make_corpus.sh" --samples "$fresh" > "$tmp/log" || { cat "$tmp/log"; exit 1; }

# Every file of either tree, as a path below it, once.
names=$( (cd "$here/samples" && find . -type f ! -name README; cd "$fresh" && find . -type f) |
    sed 's|^\./||' | sort -u)
status=0
while read -r name; do
    if [ ! -e "$here/samples/$name" ]; then
        echo "not committed: $name"; status=1
    elif [ ! -e "$fresh/$name" ]; then
        echo "no longer made: $name"; status=1
    elif cmp -s "$here/samples/$name" "$fresh/$name"; then
        echo "same: $name"
    else
        echo "differs: $name ($(cmp "$here/samples/$name" "$fresh/$name" 2>&1 | sed 's/.*differ: //'))"
        status=1
    fi
done <<< "$names"
[ "$status" -eq 0 ] && echo "samples match a fresh run" || echo "samples differ from a fresh run"
exit "$status"
