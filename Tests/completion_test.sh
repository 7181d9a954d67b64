#!/usr/bin/env bash
# The client's bash completion, as bash-completion loads it: commands, options, formats, and the
# locales the client lists, for status, install and --locale.
# Usage: completion_test.sh CLIENT COMPLETION-FILE
set -o pipefail
client=$1
source /usr/share/bash-completion/bash_completion
source "$2"
failed=0
# Completes a command line (ending in a blank to complete a new word) and checks what is offered.
offers() {
  local line=$1 expected=$2
  COMP_LINE=$line
  read -r -a COMP_WORDS <<<"$line"
  [[ "$line" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vorel_speech_client
  local got="${COMPREPLY[*]-}"
  if [ "$got" != "$expected" ]; then
    echo "FAILED: '$line' offers '$got', not '$expected'"
    failed=1
  fi
}
offers "$client sta" "status"
offers "$client status " "en-US"
offers "$client status e" "en-US"
offers "$client status en-US " ""
offers "$client install " "en-US"
offers "$client transcribe --locale " "en-US"
offers "$client transcribe --format s" "srt"
offers "$client transcribe --output-d" "--output-dir"
offers "$client enrol --re" "--recordings"
offers "$client forget --v" "--voice"
[ $failed = 0 ] && echo "completion: commands, options, formats and locales offered"
exit $failed
