# bash completion for brevilo-cli. Commands, sub-commands and options are read
# from "brevilo-cli help", so a new command completes without a change here.
_brevilo_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} usage line
  usage=$("${COMP_WORDS[0]}" help 2>&1) || usage=""
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$(sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' <<<"$usage") help --help --version" -- "$cur"))
    return
  fi
  # The usage line of the command, without its name and its description.
  line=$(grep -m1 -- "^  ${COMP_WORDS[1]} " <<<"$usage")
  line=${line#  "${COMP_WORDS[1]}" }
  line=${line%%   *}
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(grep -oE -- '--[a-z0-9-]+' <<<"$line")" -- "$cur"))
  elif [[ $COMP_CWORD -eq 2 && -n $(grep -oE '(^|\| )[a-z]+' <<<"$line") ]]; then
    # Sub-commands: the words that start the usage line or follow "| ".
    COMPREPLY=($(compgen -W "$(grep -oE '(^|\| )[a-z]+' <<<"$line" | tr -d '| ')" -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _brevilo_cli brevilo-cli
