# Prints, one a line, what zsh's completion system offers when TAB is pressed at the end of a
# command line: an interactive zsh in a pseudo-terminal loads the completion from the folder
# given and records every match added, then exits once the completion has run.
# usage: zsh -f complete.zsh COMPLETION_FOLDER LINE
zmodload zsh/zpty || exit 1
folder=$1 line=$2
matches=$(mktemp) || exit 1
zpty shell zsh -f -i
zpty -w shell "PS1=''; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'bindkey "^I" complete-word; comppostfuncs=(exit)'
# Calls with -O, -A or -D only ask the completion system for matches; the others add them.
zpty -w shell "compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a hits
  builtin compadd -A hits \"\$@\"
  (( \$#hits )) && print -rl -- \$hits >>${(q)matches}
  builtin compadd \"\$@\"
}"
zpty -w -n shell "$line"$'\t'
while zpty -r shell chunk; do :; done
zpty -d shell
sort -u $matches
rm -f $matches
