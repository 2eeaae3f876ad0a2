#!/usr/bin/env bash
# Every switch, command and option that a program's own help names is in its
# manual page, so the pages do not fall behind the programs.
# Usage: man_pages_test.sh PAGES_FOLDER ZENTOR ZENTOR_SIM ZENTOR_TOOL
set -euo pipefail
pages=$1
zentor=$2
sim=$3
tool=$4
missing=0

# The page's text with troff's escaped hyphens made plain.
page_text() { sed 's/\\-/-/g' "$pages/$1.1"; }

check() {
  local page=$1 text
  shift
  text=$(page_text "$page")
  for word in "$@"; do
    if ! grep -qF -- "$word" <<<"$text"; then
      echo "$page.1 does not name $word" >&2
      missing=1
    fi
  done
}

# zentor: the switches of the help text (NAME ....) and --help, --version.
zentor_help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$zentor" --help)
mapfile -t switches < <(sed -n 's/^\([A-Z]\{2,\}\) *\.\.\..*/\/\1/p' <<<"$zentor_help")
[ ${#switches[@]} -ge 6 ] || { echo "no switches found in zentor --help" >&2; exit 1; }
check zentor "${switches[@]}" --help --version

# zentor-sim: every option line of --help.
mapfile -t options < <("$sim" --help | sed -n 's/^  \(--[a-z0-9-]*\).*/\1/p')
[ ${#options[@]} -ge 30 ] || { echo "no options found in zentor-sim --help" >&2; exit 1; }
check zentor-sim "${options[@]}"

# zentor-tool: every option of every command's help, and the commands.
tool_help=$("$tool" --help; "$tool" zpk info --help; "$tool" zpk check --help; "$tool" zpk pack --help
  "$tool" probe --help
  "$tool" scan --help; "$tool" flash --help; "$tool" catalog --help; "$tool" history --help)
mapfile -t options < <(grep -o -- '--[a-z][a-z-]*' <<<"$tool_help" | sort -u)
check zentor-tool "${options[@]}" "zpk info" "zpk check" "zpk pack" "probe" "scan" "flash" "catalog" "history"

exit $missing
