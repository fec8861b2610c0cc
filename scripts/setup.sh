#!/usr/bin/env bash
# Everything the project needs on a Debian 12 machine, installed when missing:
# system packages through apt, the framework's module sources (Debian 13's
# package, unpacked into third_party/juce and patched), the real third-party
# plug-in used by the tests, and the page-test tools through npm.
# Safe to run again: each step checks first.
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/errors.sh"
cd "$here"

sudo_if_needed() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  # build
  g++ cmake make pkg-config patch ccache
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the framework's system libraries (libwebkit2gtk-4.1-dev also brings the
  # unversioned libwebkit2gtk-4.1.so that the framework opens at run time, and
  # the headers of the web-process extension that carries events to the pages)
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig-dev libgtk-3-dev
  libwebkit2gtk-4.1-dev libpng-dev libjpeg-dev zlib1g-dev
  # a device and a display where the machine has none
  jackd2 xvfb xauth x11-utils imagemagick xdotool wmctrl openbox dbus-x11
  # fonts for pages and screenshots (fonts-symbola has the page's symbol glyphs)
  fonts-dejavu-core fonts-symbola
  # page tests
  nodejs npm chromium
  # fetching from the Debian 13 archive without installing from it
  debian-archive-keyring ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_if_needed apt-get update -q
  sudo_if_needed apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The framework: JUCE 8.0.6's modules from Debian 13, plus our fix for the Linux web view.
juce_pkg=juce-modules-source-data
juce_ver=8.0.6+ds-2
juce_sha=ecc4a578b6927a59b7805839a955697242a4848a66fbe9ac99c9405cb7df3b91
juce_dir="$here/third_party/juce"
stamp="$juce_pkg $juce_ver $juce_sha $(sha256sum third_party/patches/*.patch | sha256sum | cut -c1-16)"
if [ ! -f "$juce_dir/.ready" ] || [ "$(cat "$juce_dir/.ready")" != "$stamp" ]; then
  rm -rf "$here/.deps/juce-unpacked"
  scripts/fetch-trixie-deb.sh "$juce_pkg" "$juce_ver" "$juce_sha" "$here/.deps/juce-unpacked"
  rm -rf "$juce_dir.tmp"
  mkdir -p "$juce_dir.tmp"
  cp -a "$here/.deps/juce-unpacked/usr/share/juce/modules" "$juce_dir.tmp/modules"
  for p in third_party/patches/*.patch; do
    if ! patch -d "$juce_dir.tmp/modules" -p1 --forward --batch --silent < "$p"; then
      echo "setup: the framework patch $p does not apply" >&2
      exit 1
    fi
  done
  rm -rf "$juce_dir"
  mv "$juce_dir.tmp" "$juce_dir"
  echo "$stamp" > "$juce_dir/.ready"
fi

# A real third-party VST3 for the hosting tests: Debian 13's Dragonfly reverbs.
scripts/fetch-trixie-deb.sh dragonfly-reverb-vst3 3.2.10-3 \
  5d705fdbc5b7ebea66a80d3bea49fa394169abc1d2cd08618b6a66399152eff7 "$here/.deps/dragonfly"

# Page-test tools, pinned by the lock file.
# Installed again only when the lock file's content differs from what was
# installed (a fresh checkout's newer file time alone is no reason).
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules/playwright-core ] || [ "$(cat node_modules/.zq7-lock 2>/dev/null || true)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.zq7-lock
fi
