#!/usr/bin/env bash
# archive_uri over fixture apt folders, under the same strict mode as the set-up,
# and the fetch script's message when no source names the suite.
set -euo pipefail
src=$1
. "$src/scripts/lib/apt-sources.sh"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECTED: the fixture in $work/NAME; EXPECTED is the URI or "" for none.
check() {
  local name=$1 want=$2 got status=0
  got=$(ZQ7_APT_ETC="$work/$name" archive_uri bookworm) || status=$?
  if [ "$status" != 0 ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: status $status, got '$got', want '$want'"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
fixture() { mkdir -p "$work/$1/sources.list.d"; }

# Both a one-line list and a deb822 file name the archive (the machine that saw exit 141).
fixture both
printf 'deb http://one.invalid/debian bookworm main\ndeb http://one.invalid/debian bookworm-updates main\n' > "$work/both/sources.list"
printf 'Types: deb\nURIs: http://two.invalid/debian\nSuites: bookworm bookworm-updates\nComponents: main\n' > "$work/both/sources.list.d/debian.sources"
check both http://one.invalid/debian

# Only deb822, with a disabled stanza first and -security before the suite itself.
fixture deb822
printf 'Types: deb\nURIs: http://off.invalid/debian\nSuites: bookworm\nEnabled: no\n\nTypes: deb\nURIs: http://sec.invalid/debian-security\nSuites: bookworm-security\n\nTypes: deb\nURIs: http://on.invalid/debian http://mirror.invalid/debian\nSuites: bookworm\n' > "$work/deb822/sources.list.d/debian.sources"
check deb822 http://on.invalid/debian

# Options in brackets, comments, another suite first.
fixture options
printf '# deb http://commented.invalid/debian bookworm main\ndeb http://old.invalid/debian bullseye main\ndeb [arch=amd64 signed-by=/k.gpg] http://opt.invalid/debian bookworm main\n' > "$work/options/sources.list"
check options http://opt.invalid/debian

# Nothing names the suite; no files at all.
fixture other
printf 'deb http://old.invalid/debian bullseye main\n' > "$work/other/sources.list"
check other ""
fixture empty
check empty ""

# Many matching lines and files: still one line out, still status 0 under pipefail.
fixture many
for i in $(seq 1 2000); do echo "deb http://m$i.invalid/debian bookworm main"; done > "$work/many/sources.list"
for i in 1 2 3; do printf 'Types: deb\nURIs: http://s%s.invalid/debian\nSuites: bookworm\n' "$i" > "$work/many/sources.list.d/$i.sources"; done
check many http://m1.invalid/debian

# The fetch script says what is missing instead of ending silently.
status=0
msg=$(ZQ7_APT_ETC="$work/empty" bash "$src/scripts/fetch-trixie-deb.sh" nothing 1 0 "$work/dest" 2>&1) || status=$?
if [ "$status" = 0 ] || ! grep -q "no source of the suite" <<<"$msg"; then
  echo "FAIL fetch without a source: status $status, said: $msg"; failures=$((failures + 1))
else
  echo "ok   fetch without a source"
fi

# A failing step under the shared strict mode names the command that failed.
status=0
msg=$(bash -c ". '$src/scripts/lib/errors.sh'; true; false; echo not reached" 2>&1) || status=$?
if [ "$status" != 1 ] || ! grep -q "failed with status 1 at line .*: false" <<<"$msg"; then
  echo "FAIL strict mode report: status $status, said: $msg"; failures=$((failures + 1))
else
  echo "ok   strict mode report"
fi

[ "$failures" = 0 ]
