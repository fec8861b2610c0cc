#!/usr/bin/env bash
# Fetches one package from the Debian 13 ("trixie") archive without touching the
# system's apt state, checks its pinned SHA-256 and unpacks it into a folder.
#
#   fetch-trixie-deb.sh PACKAGE VERSION SHA256 DEST
#
# The archive is the one this machine already uses: its URI is read from the
# machine's own apt sources, so no host name lives in the repository. The index
# is verified with Debian 12's archive keyring, which also holds the trixie keys.
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/errors.sh"
. "$here/scripts/lib/apt-sources.sh"

pkg=$1 version=$2 want=$3 dest=$4
state="$here/.deps/apt-trixie"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

if [ -f "$dest/.fetched" ] && [ "$(cat "$dest/.fetched")" = "$pkg $version $want" ]; then
  exit 0
fi

# The archive URI: the first source of the machine's own release suite (not -security/-updates).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
uri=$(archive_uri "$codename")
if [ -z "$uri" ]; then
  echo "fetch-trixie-deb: no source of the suite $codename in this machine's apt sources (${ZQ7_APT_ETC:-/etc/apt})" >&2
  exit 1
fi

mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/dl"
echo "deb [signed-by=$keyring] $uri trixie main" > "$state/sources.list"
opts=(-o "Dir::Etc::sourcelist=$state/sources.list" -o "Dir::Etc::sourceparts=-"
      -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
      -o "APT::Get::List-Cleanup=0" -o "APT::Sandbox::User=root" -q)

# The downloaded package, if any (the glob stays unexpanded when there is none).
first_deb() {
  local d
  for d in "$state/dl/${pkg}_"*.deb; do
    [ -f "$d" ] && { printf '%s\n' "$d"; return 0; }
  done
  return 0
}
deb=$(first_deb)
if [ -z "$deb" ] || [ "$(sha256sum "$deb" | cut -d' ' -f1)" != "$want" ]; then
  rm -f "$state/dl/${pkg}_"*.deb
  if ! apt-get "${opts[@]}" update >"$state/update.log" 2>&1; then
    echo "fetch-trixie-deb: reading the trixie index from $uri failed:" >&2
    tail -n 5 "$state/update.log" >&2
    exit 1
  fi
  if ! (cd "$state/dl" && apt-get "${opts[@]}" download "$pkg=$version" >"$state/download.log" 2>&1); then
    echo "fetch-trixie-deb: downloading $pkg $version failed:" >&2
    tail -n 5 "$state/download.log" >&2
    exit 1
  fi
  deb=$(first_deb)
  if [ -z "$deb" ]; then
    echo "fetch-trixie-deb: apt reported $pkg $version downloaded, but no .deb is in $state/dl" >&2
    exit 1
  fi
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
