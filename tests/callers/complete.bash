# Prints, one a line, what bash's completion for zelvan-proc offers for the words given (the last
# one is the word being completed), calling the function that `complete -p` names.
# usage: bash --norc --noprofile complete.bash COMPLETION_FILE WORD...
source "$1" || exit 1
shift
spec=$(complete -p zelvan-proc) || exit 1
function=$(sed -n 's/.*-F \([^ ]*\).*/\1/p' <<<"$spec")
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" zelvan-proc "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
