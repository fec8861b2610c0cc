# Helpers for machines without a display or a sound card: a virtual display
# (Xvfb) and a JACK server on its dummy driver. Source this file.

# Starts Xvfb on a free display number and exports DISPLAY; its pid in XVFB_PID.
start_xvfb() {
  local out n=""
  out=$(mktemp)
  # Xvfb picks the free display itself and writes its number once it accepts
  # connections: a number checked first and used after could be taken in
  # between by a server started beside this one, and the tests would then
  # share (and close) each other's display.
  # In a session of its own, so a Ctrl-C at the terminal reaches the
  # application (which stores its rack) and not the display under it.
  # Without -noreset the server resets each time its last client leaves and
  # refuses connections meanwhile: a test or a check that comes and goes would
  # leave the next one that connects with no display.
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$out" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    [ "$(wc -l < "$out")" -ge 1 ] && n=$(head -n 1 "$out") && break
    sleep 0.1
  done
  rm -f "$out"
  if [ -z "$n" ]; then
    echo "headless: Xvfb did not come up" >&2
    return 1
  fi
  export DISPLAY=":$n"
  return 0
}

# Starts a JACK server named $1 on the dummy driver (48 kHz, 256-sample
# periods, 8 ports each way) and exports JACK_DEFAULT_SERVER; pid in JACK_PID.
start_jack() {
  local name=$1
  export JACK_DEFAULT_SERVER=$name JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  setsid jackd -n "$name" -d dummy -r 48000 -p 256 -C 8 -P 8 >/dev/null 2>&1 &
  JACK_PID=$!
  for _ in $(seq 1 50); do
    jack_lsp >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "headless: the JACK server $name did not come up" >&2
  return 1
}

has_sound_card() { ls /dev/snd/pcmC* >/dev/null 2>&1; }

# Starts a private D-Bus session bus and exports DBUS_SESSION_BUS_ADDRESS; pid in
# BUS_PID. Without one, GLib starts dbus-launch, a session bus and the
# accessibility bus on the application's behalf, and they outlive it.
start_session_bus() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/zq7-bus.XXXXXX")
  setsid dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" >/dev/null 2>&1 &
  BUS_PID=$!
  BUS_DIR=$dir
  for _ in $(seq 1 50); do
    if [ -S "$dir/bus" ]; then
      export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
      return 0
    fi
    sleep 0.1
  done
  echo "headless: the session bus did not come up" >&2
  return 1
}

# Ends a private session bus and what it started (the accessibility bus).
stop_session_bus() {
  [ -n "${BUS_PID:-}" ] || return 0
  kill -TERM -- "-$BUS_PID" 2>/dev/null || kill "$BUS_PID" 2>/dev/null || true
  stop_and_wait "$BUS_PID" 5
  rm -rf "${BUS_DIR:-}"
  BUS_PID=
}

is_running() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

# stop_and_wait PID [SECONDS]: SIGTERM, then SIGKILL when it is still there
# after SECONDS (10 by default); returns once it is gone.
stop_and_wait() {
  local pid=$1 limit=${2:-10} i
  is_running "$pid" || return 0
  kill "$pid" 2>/dev/null || true
  for i in $(seq 1 $((limit * 10))); do
    is_running "$pid" || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
