#!/usr/bin/env bash
# Builds and runs every benchmark in bench/ (Google Benchmark), one after the
# other, then the whole application's CPU benchmark: the real application under
# a virtual display with a window manager and a JACK dummy server, first with
# the default rack, then with sixteen units, then the default rack again with
# the meter bridge window open, with the PD-9 editor open and with the JW-8
# editor open, each with the pointer away from the windows and resting on one
# (bench/app/app-cpu.mjs). Arguments go to the Google Benchmark programs. Exits
# with 1 when a figure is over its bar.
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/errors.sh"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
for b in "$here"/build/bench/*/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done

. "$here/scripts/lib/headless.sh"
xvfb=
cleanup() { stop_session_bus; stop_and_wait "$xvfb"; }
trap cleanup EXIT INT TERM
# A display of its own, so that the figure is the application's alone.
start_xvfb; xvfb=$XVFB_PID
export ZQ7_XVFB_PID=$XVFB_PID ZQ7_APP="$here/build/bin/ZQ7Valdrix" ZQ7_JACK_IO="$here/build/tests/e2e/zq7_jack_io"
export JACK_NO_START_SERVER=1
status=0
echo "== whole application CPU"
node "$here/bench/app/app-cpu.mjs" || status=1
node "$here/bench/app/app-cpu.mjs" --units 16 || status=1
# Each window's page draws in a web view of its own, the default rack's two
# units' editors each differently.
node "$here/bench/app/app-cpu.mjs" --meters || status=1
node "$here/bench/app/app-cpu.mjs" --editor 1 || status=1
node "$here/bench/app/app-cpu.mjs" --editor 2 || status=1
exit $status
