#!/usr/bin/env bash
# Builds and runs every benchmark in bench/ (Google Benchmark), one after the other.
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/errors.sh"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
for b in "$here"/build/bench/*/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
