#!/usr/bin/env bash
# The manual page of brevilo-cli documents every command and option that
# "brevilo-cli help" lists (each command in a section of its own), and the bash
# completion offers commands, sub-commands and options from the same list.
#   cli_docs_test.sh BREVILO_CLI MAN_PAGE COMPLETION
set -euo pipefail
cli=$1 man=$2 completion=$3
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

usage=$("$cli" help 2>&1)
# The page as plain words: "\-" is "-", font changes are dropped.
page=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\~/ /g' "$man")

grep -q -- '--version' <<<"$page" || fail "the page does not mention --version"
while read -r command rest; do
  # The body of the command's section: after its ".SS" line up to the next section.
  section=$(awk -v c="$command" '/^\.S[SH]/ { inside = ($1 == ".SS" && ($2 == c || $2 == "\"" c)); if (inside) print "."; next } inside' <<<"$page")
  if [[ -z $section ]]; then
    fail "no section for the command \"$command\""
    continue
  fi
  for option in $(grep -oE -- '--[a-z0-9-]+' <<<"${rest%%   *}" | sort -u); do
    grep -q -- "$option\\b" <<<"$section" || fail "the section of \"$command\" does not describe $option"
  done
done < <(sed -n 's/^  \([a-z]\)/\1/p' <<<"$usage")

# Completion, as bash calls it after the user pressed Tab.
source "$completion"
PATH="$(dirname "$cli"):$PATH"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _brevilo_cli
  echo "${COMPREPLY[*]}"
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [[ $got == "$want" ]] || fail "completing [$*]: got \"$got\", want \"$want\""
}
expect "save-as-folder search settings show" brevilo-cli s
expect "--node --recursive --others --sort --json" brevilo-cli list --
expect "list show uidls" brevilo-cli account ""
expect "--password-fd" brevilo-cli fetch --account a.txt --pass
mkdir -p "${TMPDIR:-/tmp}/brevilo-completion-$$/with space"
expect "${TMPDIR:-/tmp}/brevilo-completion-$$/with space" brevilo-cli list "${TMPDIR:-/tmp}/brevilo-completion-$$/w"
rm -rf "${TMPDIR:-/tmp}/brevilo-completion-$$"
exit $status
