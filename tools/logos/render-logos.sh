#!/usr/bin/env bash
# Renders the logo SVGs to the PNGs that are embedded into the program.
#
# Sizes are about twice the size the pages show them at, which keeps each PNG
# small: every resource is copied to the web view on each page load.
# The lettering in the SVGs is drawn as paths (see make_logo_svgs.py, which
# writes the SVGs), so the output does not depend on installed fonts.
#
# Usage: tools/logos/render-logos.sh [--regen]   (--regen rewrites the SVGs first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)

need=""
command -v rsvg-convert >/dev/null 2>&1 || need="$need librsvg2-bin"
command -v convert >/dev/null 2>&1 || need="$need imagemagick"
if [ -n "$need" ]; then
  if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get install -y -q $need || { $sudo apt-get update -q && $sudo apt-get install -y -q $need; }
fi

if [ "${1:-}" = "--regen" ]; then
  python3 "$here/tools/logos/make_logo_svgs.py" "$here"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# source (relative to the repo)         width height
logos=(
  "rack/web/logos/logo_qv.svg            200   200"
  "rack/web/logos/logo_zq7.svg           320   200"
  "units/pd9/web/logo_pd9.svg            400   250"
  "units/jw8/web/logo_jw8.svg            400   250"
)

for entry in "${logos[@]}"; do
  read -r svg w h <<<"$entry"
  src="$here/$svg"
  out="${src%.svg}.png"
  rsvg-convert --width "$w" --height "$h" --format png --output "$tmp/raw.png" "$src"
  # PNG32 forces 8-bit RGBA; no text chunks or timestamps, so a re-render is byte-identical.
  convert "$tmp/raw.png" -strip -define png:exclude-chunks=date,time,tIME,zTXt,tEXt,iTXt \
    -define png:compression-level=9 "PNG32:$out"
  printf '%s  %s bytes\n' "$(file -b "$out")" "$(stat -c %s "$out")"
done
