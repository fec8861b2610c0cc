#!/usr/bin/env bash
# Fetches one package from the Debian 13 ("trixie") archive without touching the
# system's apt state, checks its pinned SHA-256 and unpacks it into a folder.
#
#   fetch-trixie-deb.sh PACKAGE VERSION SHA256 DEST
#
# The archive is the one this machine already uses: its URI is read from the
# machine's own apt sources, so no host name lives in the repository. The index
# is verified with Debian 12's archive keyring, which also holds the trixie keys.
set -euo pipefail

pkg=$1 version=$2 want=$3 dest=$4
here=$(cd "$(dirname "$0")/.." && pwd)
state="$here/.deps/apt-trixie"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

if [ -f "$dest/.fetched" ] && [ "$(cat "$dest/.fetched")" = "$pkg $version $want" ]; then
  exit 0
fi

# The archive URI: the first source of the machine's own release suite (not -security/-updates).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
archive_uri() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '
      $1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == c) { print $i; exit }
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '
      BEGIN { RS = ""; FS = "\n" }
      {
        uri = ""; ok = 0; en = 1
        for (j = 1; j <= NF; j++) {
          line = $j; if (line ~ /^#/) continue
          if (line ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", line); split(line, u, /[ \t]+/); uri = u[1] }
          if (line ~ /^Suites:/) { n = split(line, s, /[ \t]+/); for (k = 2; k <= n; k++) if (s[k] == c) ok = 1 }
          if (line ~ /^Enabled:[ \t]*no/) en = 0
        }
        if (ok && en && uri != "") { print uri; exit }
      }' "$f"
  done
}
uri=$(archive_uri | head -n 1)
if [ -z "$uri" ]; then
  echo "fetch-trixie-deb: no Debian archive found in this machine's apt sources" >&2
  exit 1
fi

mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/dl"
echo "deb [signed-by=$keyring] $uri trixie main" > "$state/sources.list"
opts=(-o "Dir::Etc::sourcelist=$state/sources.list" -o "Dir::Etc::sourceparts=-"
      -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
      -o "APT::Get::List-Cleanup=0" -o "APT::Sandbox::User=root" -q)

deb=$(ls "$state/dl/${pkg}_"*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ] || [ "$(sha256sum "$deb" | cut -d' ' -f1)" != "$want" ]; then
  rm -f "$state/dl/${pkg}_"*.deb
  apt-get "${opts[@]}" update >/dev/null
  (cd "$state/dl" && apt-get "${opts[@]}" download "$pkg=$version" >/dev/null)
  deb=$(ls "$state/dl/${pkg}_"*.deb | head -n 1)
fi

got=$(sha256sum "$deb" | cut -d' ' -f1)
if [ "$got" != "$want" ]; then
  echo "fetch-trixie-deb: $pkg $version has SHA-256 $got, expected $want" >&2
  exit 1
fi

rm -rf "$dest"
mkdir -p "$dest"
dpkg-deb -x "$deb" "$dest"
echo "$pkg $version $want" > "$dest/.fetched"
