#!/usr/bin/env bash
# The bash completion of dmxhost, called as bash calls it:
# dmxhost_completion_test.sh COMPLETION-SCRIPT DMXHOST
set -euo pipefail
script=$1
dmxhost=$2
source "$script"

failed=0
# complete WORD... : what the completion offers for the last word, sorted, one a line.
complete_words() {
  COMP_WORDS=(dmxhost "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _dmxhost 2>/dev/null
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u; fi
}
expect() {
  local want=$1; shift
  local got
  got=$(complete_words "$@" | tr '\n' ' ')
  if [[ $got != "$want" ]]; then
    echo "dmxhost $*<Tab>: offered \"$got\", expected \"$want\""
    failed=1
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir forms
touch show.toml rig.toml cue.txt "with blank.toml" forms/a.toml

# Every long option that dmxhost --help lists, and no other.
help_options=$("$dmxhost" --help | sed -n -E 's/^  (-., |    )(--[a-z-]+).*/\2/p' | LC_ALL=C sort | tr '\n' ' ')
[[ -n $help_options ]] || { echo "no options in dmxhost --help"; exit 1; }
expect "$help_options" --

expect "--log-level " --lo
expect "debug error info warning " --log-level ""
expect "info " -l i
expect "debug " --log-level = d
expect "error " --log-level = e
expect "cue.txt forms rig.toml show.toml with blank.toml " --script ""
expect "cue.txt " -s c
# FORM-FILE: form files and directories, also after options.
expect "forms rig.toml show.toml with blank.toml " ""
expect "forms/a.toml " -d forms/
expect "show.toml " --verbose s

exit $failed
