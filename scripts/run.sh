#!/usr/bin/env bash
# Sets up, builds and starts ZQ-7 Valdrix.
# On a desktop it uses the real display and audio device. On a machine with
# no display it starts a virtual one, and without a sound card a JACK server
# on its dummy driver; it then writes a screenshot of the window to
# build/screenshot.png and keeps running until interrupted (Ctrl-C).
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/errors.sh"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" ZQ7Valdrix
. "$here/scripts/lib/headless.sh"

app= xvfb= jack=
# The application goes first, and is waited for: its orderly quit stores the
# rack, and it needs the display and the server until it has. Only then go the
# session bus, the JACK server and the display this script started.
cleanup() {
  trap - EXIT INT TERM HUP
  local status=0
  if is_running "$app"; then
    kill -TERM "$app" 2>/dev/null || true
  fi
  if [ -n "$app" ]; then
    wait "$app" 2>/dev/null || status=$?
    app=
  fi
  stop_session_bus
  stop_and_wait "$jack"
  stop_and_wait "$xvfb"
  return $status
}
on_signal() { cleanup || true; exit 130; }
trap on_signal INT TERM HUP
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb; xvfb=$XVFB_PID; headless=1
fi
if ! has_sound_card && ! jack_lsp >/dev/null 2>&1; then
  start_jack zq7run; jack=$JACK_PID
fi
# Without a desktop session there is no session bus: give the application one
# of its own that ends with it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  start_session_bus
fi

"$here/build/bin/ZQ7Valdrix" &
app=$!

if [ "$headless" = 1 ]; then
  shot="$here/build/screenshot.png"
  sleep 6
  if is_running "$app" && import -window root "$shot"; then
    echo "ZQ-7 Valdrix is running on the virtual display $DISPLAY; screenshot: $shot"
  fi
  echo "Press Ctrl-C to stop."
fi

status=0
wait "$app" || status=$?
app=
if [ "$status" != 0 ]; then
  echo "run: ZQ-7 Valdrix ended with status $status" >&2
fi
exit $status
