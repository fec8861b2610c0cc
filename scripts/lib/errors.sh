# Strict mode for the project's scripts, and a failing step that says what failed:
# under `set -e` a command that fails ends the script silently, which left a new
# user with nothing but an exit status. Source this file first.
set -eEuo pipefail
report_failure() {
  local status=$1 line=$2 cmd=$3
  echo "${0##*/}: failed with status $status at line $line: $cmd" >&2
}
trap 'report_failure $? "$LINENO" "$BASH_COMMAND"' ERR
