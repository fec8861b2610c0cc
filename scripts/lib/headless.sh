# Helpers for machines without a display or a sound card: a virtual display
# (Xvfb) and a JACK server on its dummy driver. Source this file.

# Starts Xvfb on a free display number and exports DISPLAY; its pid in XVFB_PID.
start_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "headless: Xvfb did not come up on $DISPLAY" >&2
  return 1
}

# Starts a JACK server named $1 on the dummy driver (48 kHz, 256-sample
# periods, 8 ports each way) and exports JACK_DEFAULT_SERVER; pid in JACK_PID.
start_jack() {
  local name=$1
  export JACK_DEFAULT_SERVER=$name JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  jackd -n "$name" -d dummy -r 48000 -p 256 -C 8 -P 8 >/dev/null 2>&1 &
  JACK_PID=$!
  for _ in $(seq 1 50); do
    jack_lsp >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "headless: the JACK server $name did not come up" >&2
  return 1
}

has_sound_card() { ls /dev/snd/pcmC* >/dev/null 2>&1; }
