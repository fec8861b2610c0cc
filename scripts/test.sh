#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests (GoogleTest under CTest),
# the page tests (headless Chromium through Playwright) and the end-to-end
# tests of the real application (Xvfb, a JACK dummy server, a private HOME).
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/errors.sh"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
. "$here/scripts/lib/headless.sh"

pids=()
cleanup() {
  stop_session_bus
  for p in "${pids[@]}"; do stop_and_wait "$p"; done
}
trap cleanup EXIT INT TERM

# Tests that open windows or web views need a display; none of them may use the
# machine's own.
start_xvfb; pids+=("$XVFB_PID")
# Tests that start GTK get this bus instead of one GLib would launch and leave
# behind; the end-to-end tests give each application a bus of its own.
start_session_bus
# Unit tests must never reach a JACK server by accident.
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=zq7-none

status=0
ctest --test-dir "$here/build" --output-on-failure -j "$(nproc)" -LE e2e || status=1
# One page file at a time: each file already runs its cases four at a time, and
# every case drives a browser that paints in software; files in parallel on a
# small machine starve each other until clicks time out.
(cd "$here" && node --test --test-concurrency=1 tests/pages/) || status=1
# The framework's single-instance lock is machine-wide: one application at a time.
ctest --test-dir "$here/build" --output-on-failure -j 1 -L e2e || status=1
exit $status
