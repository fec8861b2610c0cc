#!/usr/bin/env bash
# own-display.sh COMMAND... : runs COMMAND on a virtual display of its own with a
# window manager (openbox), so tests that stack windows or keep one above the
# others neither see nor disturb any other test's windows.
set -u
# Xvfb picks the free display itself and writes its number once it accepts
# connections: a number checked first and used after could be taken in between
# by a test started beside this one, and the two would share one display.
# Without -noreset the server resets as its last client leaves, and refuses
# connections meanwhile: the check below is such a client, and the window
# manager started right after it could find no display.
out=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$out" >/dev/null 2>&1 &
xvfb=$!
n=""
for _ in $(seq 1 100); do
  [ "$(wc -l < "$out")" -ge 1 ] && n=$(head -n 1 "$out") && break
  sleep 0.1
done
rm -f "$out"
[ -n "$n" ] || { echo "own-display: Xvfb did not come up" >&2; kill "$xvfb" 2>/dev/null; exit 1; }
export DISPLAY=":$n"
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
wmlog=$(mktemp)
openbox >/dev/null 2>"$wmlog" &
wm=$!
# The tests read what the window manager does to their windows: without one
# they would only see properties that never come. openbox names its check
# window once it redirects the root's children, so windows mapped after that
# are its. A busy machine may take its time; one that never gets there fails.
managed=""
for _ in $(seq 1 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && managed=yes && break
  kill -0 "$wm" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$managed" ]; then
  echo "own-display: openbox did not come up on $DISPLAY" >&2
  cat "$wmlog" >&2; rm -f "$wmlog"
  kill "$wm" "$xvfb" 2>/dev/null
  wait "$wm" "$xvfb" 2>/dev/null
  exit 1
fi
rm -f "$wmlog"
"$@"
rc=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit $rc
