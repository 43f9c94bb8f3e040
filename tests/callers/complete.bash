# Prints what bash's completion for zelvan-proc offers at the end of each command line given,
# one candidate a line and a line "--end--" after each, calling the function that `complete -p`
# names. The words are split at blanks and, as bash's default word breaks do, around "="; a
# line that ends in a blank completes an empty word.
# usage: bash --norc --noprofile complete.bash COMPLETION_FILE LINE...
source "$1" || exit 1
shift
spec=$(complete -p zelvan-proc) || exit 1
function=$(sed -n 's/.*-F \([^ ]*\).*/\1/p' <<<"$spec")
for line in "$@"; do
  read -ra words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  COMP_WORDS=()
  for word in "${words[@]}"; do
    while [[ $word == *=* ]]; do
      [[ -n ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
      COMP_WORDS+=("=")
      word=${word#*=}
    done
    [[ -n $word || $word == "${words[-1]}" ]] && COMP_WORDS+=("$word")
  done
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" zelvan-proc "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
  echo --end--
done
