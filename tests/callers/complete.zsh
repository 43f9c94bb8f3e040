# Prints what zsh's completion system offers when TAB is pressed at the end of each command line
# given: one candidate a line and a line "--end--" after each. An interactive zsh in a
# pseudo-terminal loads the completion from the folder given and records every match added;
# after each completion the line is cleared for the next one.
# usage: zsh -f complete.zsh COMPLETION_FOLDER LINE...
zmodload zsh/zpty || exit 1
folder=$1
shift
matches=$(mktemp) || exit 1
zpty shell zsh -f -i
zpty -w shell "PS1=''; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'bindkey "^I" complete-word; bindkey "^U" kill-whole-line'
# Calls with -O, -A or -D only ask the completion system for matches; the others add them.
zpty -w shell "compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a hits
  builtin compadd -A hits \"\$@\"
  (( \$#hits )) && print -rl -- \$hits >>${(q)matches}
  builtin compadd \"\$@\"
}"
zpty -w shell "completed() { print -r -- --end-- >>${(q)matches} }"
done_lines=0
local -a ends
for line in "$@"; do
  # The completion system empties comppostfuncs after each use.
  zpty -w shell 'comppostfuncs=(completed)'
  zpty -w -n shell "$line"$'\t'
  (( ++done_lines ))
  for (( waited = 0; waited < 600; ++waited )); do
    while zpty -rt shell chunk; do :; done
    ends=(${(M)${(f)"$(<$matches)"}:#--end--})
    (( $#ends >= done_lines )) && break
    sleep 0.1
  done
  zpty -w -n shell $'\C-u'
done
zpty -d shell
# Each completion's matches sorted, without repeats.
local -a found
for match in "${(@f)$(<$matches)}"; do
  if [[ $match == --end-- ]]; then
    (( $#found )) && print -rl -- "${(@ou)found}"
    print -r -- --end--
    found=()
  elif [[ -n $match ]]; then
    found+=("$match")
  fi
done
rm -f "$matches"
