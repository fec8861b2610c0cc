#!/usr/bin/env bash
# Configures and builds the project into build/ (targets as arguments; all by default).
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/errors.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" --parallel "$(nproc)" ${1:+--target "$@"}
