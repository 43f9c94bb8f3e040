# bash completion for zelvan-proc: subcommands, each subcommand's options (an option that may be
# given once is not offered again), commands after --cmd, directories after --cwd, files after
# --log and --arg, process ids after --pid. The word after an option that takes a value is that
# value, whatever it looks like: in `exec --arg --cmd`, "--cmd" is an argument.

# Each subcommand's options: NAME= takes a value, NAME=+ may also be given more than once.
_zelvan_proc_options() {
  case $1 in
    exec) echo --cmd= --arg=+ --cwd= --stdin= --stdin-pipe --env=+ --timeout= --help ;;
    spawn) echo --cmd= --arg=+ --log= --env=+ --stdin= --stdin-pipe --help ;;
    kill) echo --pid= --grace= --help ;;
    status) echo --pid= --help ;;
  esac
}

# Offers the values of option $1 that start with $2.
_zelvan_proc_values() {
  case $1 in
    --cmd)
      mapfile -t COMPREPLY < <(compgen -c -- "$2" | sort -u) ;;
    --cwd)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$2") ;;
    --log | --arg)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$2") ;;
    --pid)
      local pids
      pids=$(cd /proc 2>/dev/null && printf '%s ' [0-9]*)
      mapfile -t COMPREPLY < <(compgen -W "$pids" -- "$2") ;;
  esac
}

_zelvan_proc() {
  local subcommands="exec spawn kill status help"
  COMPREPLY=()
  # "=" breaks words, so "--log=x" arrives as "--log", "=" and "x": they are joined again here,
  # into the words before the cursor and the one being completed.
  local -a words=()
  local i word cur
  for ((i = 1; i <= COMP_CWORD; ++i)); do
    word=${COMP_WORDS[i]}
    if [[ $word == "=" && ${#words[@]} -gt 0 && ${words[-1]} == --* && ${words[-1]} != *=* ]]; then
      words[-1]+="="
      ((i < COMP_CWORD)) && [[ ${COMP_WORDS[i + 1]} != "=" ]] && words[-1]+=${COMP_WORDS[++i]}
    else
      words+=("$word")
    fi
  done
  cur=${words[-1]}
  unset 'words[-1]'

  if ((${#words[@]} == 0)); then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "-h --help" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    fi
    return 0
  fi

  local subcommand=${words[0]}
  # `help` takes one subcommand name: none of them has subcommands of its own.
  if [[ $subcommand == help ]]; then
    ((${#words[@]} == 1)) && mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    return 0
  fi

  # Which options were given, and whether the word being completed is the value of one.
  local specs=" $(_zelvan_proc_options "$subcommand") " given=" " value_of=
  for word in "${words[@]:1}"; do
    if [[ -n $value_of ]]; then
      value_of=
      continue
    fi
    [[ $word == -h ]] && word=--help
    given+="${word%%=*} "
    if [[ $word != *=* && $specs == *" $word="* ]]; then
      value_of=$word
    fi
  done
  if [[ -n $value_of ]]; then
    _zelvan_proc_values "$value_of" "$cur"
    return 0
  fi
  if [[ $cur == --*=* ]]; then
    _zelvan_proc_values "${cur%%=*}" "${cur#*=}"
    return 0
  fi

  local offered=() spec
  for spec in $specs; do
    if [[ $spec == *=+ || $given != *" ${spec%%=*} "* ]]; then
      offered+=("${spec%%=*}")
    fi
  done
  [[ $given != *" --help "* ]] && offered+=(-h)
  mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
  return 0
}

complete -F _zelvan_proc zelvan-proc
