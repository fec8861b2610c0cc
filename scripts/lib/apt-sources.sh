# Reading the machine's own apt sources. Source this file.
# ZQ7_APT_ETC points at another /etc/apt (tests only).

# archive_uri SUITE: prints the URI of the first enabled source of SUITE in the
# one-line lists, then in the deb822 .sources files, and nothing when none names it.
# It prints one line at most and needs no pipe to cut it short (a `| head` under
# pipefail kills the writer with SIGPIPE, which stopped the set-up with 141).
archive_uri() {
  local suite=$1 etc=${ZQ7_APT_ETC:-/etc/apt} f uri
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk -v c="$suite" '
      $1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
        if ($(i + 1) == c) { print $i; exit }
      }' "$f")
    if [ -n "$uri" ]; then printf '%s\n' "$uri"; return 0; fi
  done
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk -v c="$suite" '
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
      }' "$f")
    if [ -n "$uri" ]; then printf '%s\n' "$uri"; return 0; fi
  done
  return 0
}
