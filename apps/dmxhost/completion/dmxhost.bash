# bash completion for dmxhost: its options, --script's file, --log-level's
# levels and form files (*.toml) for FORM-FILE. Installed into
# share/bash-completion/completions; without installing, source this file.

_dmxhost() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  local options="--design --script --keep-going --verbose --log-level --version --json --http --help
                 -d -s -k -v -l -V -h"
  local levels="error warning info debug"
  COMPREPLY=()

  # bash splits "--log-level=in" at the "=": the value is a word of its own.
  if [[ $cur == "=" ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=""
  elif [[ $prev == "=" && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  case $prev in
    -s | --script)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    -l | --log-level)
      mapfile -t COMPREPLY < <(compgen -W "$levels" -- "$cur")
      return 0
      ;;
    --http)
      return 0  # [ADDRESS:]PORT: nothing to offer
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi

  # FORM-FILE: form files, and directories to look in.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -X '!*.toml' -- "$cur"; compgen -d -- "$cur")
  return 0
}

complete -F _dmxhost dmxhost
