#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests (GoogleTest under CTest),
# the page tests (headless Chromium through Playwright) and the end-to-end
# tests of the real application (Xvfb, a JACK dummy server, a private HOME).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
. "$here/scripts/lib/headless.sh"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

# Tests that open windows or web views need a display; none of them may use the
# machine's own.
start_xvfb; pids+=("$XVFB_PID")
# Unit tests must never reach a JACK server by accident.
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=zq7-none

status=0
ctest --test-dir "$here/build" --output-on-failure -j "$(nproc)" -LE e2e || status=1
(cd "$here" && node --test tests/pages/) || status=1
# The framework's single-instance lock is machine-wide: one application at a time.
ctest --test-dir "$here/build" --output-on-failure -j 1 -L e2e || status=1
exit $status
