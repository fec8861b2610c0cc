#!/usr/bin/env bash
# own-display.sh COMMAND... : runs COMMAND on a virtual display of its own with a
# window manager (openbox), so tests that stack windows or keep one above the
# others neither see nor disturb any other test's windows.
set -u
n=$(shuf -i 200-899 -n 1)
for _ in $(seq 1 50); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  n=$(shuf -i 200-899 -n 1)
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$n"
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
"$@"
rc=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit $rc
