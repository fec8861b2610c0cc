#!/usr/bin/env bash
# Rebuilds rack/web/fonts from the published Montserrat subsets (npm package
# @fontsource/montserrat, SIL Open Font License 1.1).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
version=5.2.8
for p in python3-fonttools python3-brotli; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q $missing; else sudo apt-get install -y -q $missing; fi
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "@fontsource/montserrat@$version" >/dev/null && tar xzf fontsource-montserrat-*.tgz)
/usr/bin/python3 "$here/tools/fonts/make_fonts.py" "$tmp/package/files" "$here/rack/web/fonts"
cp "$tmp/package/LICENSE" "$here/rack/web/fonts/OFL.txt"
