#!/usr/bin/env bash
# Sets up, builds and starts ZQ-7 Valdrix.
# On a desktop it uses the real display and audio device. On a machine with
# no display it starts a virtual one, and without a sound card a JACK server
# on its dummy driver; it then writes a screenshot of the window to
# build/screenshot.png and keeps running until interrupted (Ctrl-C).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" ZQ7Valdrix
. "$here/scripts/lib/headless.sh"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

headless=0
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb; pids+=("$XVFB_PID"); headless=1
fi
if ! has_sound_card && ! jack_lsp >/dev/null 2>&1; then
  start_jack zq7run; pids+=("$JACK_PID")
fi

"$here/build/bin/ZQ7Valdrix" &
app=$!
pids+=("$app")

if [ "$headless" = 1 ]; then
  shot="$here/build/screenshot.png"
  sleep 6
  import -window root "$shot" && echo "ZQ-7 Valdrix is running on the virtual display $DISPLAY; screenshot: $shot"
  echo "Press Ctrl-C to stop."
fi
wait "$app"
