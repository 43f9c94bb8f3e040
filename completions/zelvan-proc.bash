# bash completion for zelvan-proc: subcommands, each subcommand's options, commands after --cmd,
# directories after --cwd, files after --log and --arg, process ids after --pid.

_zelvan_proc_options() {
  case $1 in
    exec) echo --cmd --arg --cwd --stdin --stdin-pipe --env --timeout -h --help ;;
    spawn) echo --cmd --arg --log --env --stdin --stdin-pipe -h --help ;;
    kill) echo --pid --grace -h --help ;;
    status) echo --pid -h --help ;;
  esac
}

_zelvan_proc() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  local subcommands="exec spawn kill status help"
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--log=x" arrives as the words "--log", "=" and "x", since "=" breaks words.
  if [[ $cur == "=" ]]; then
    cur=""
    ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()

  if ((COMP_CWORD == 1)); then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "-h --help" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    fi
    return 0
  fi

  local subcommand=${COMP_WORDS[1]}
  if [[ $subcommand == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    return 0
  fi

  case $prev in
    --cmd)
      mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
      return 0 ;;
    --cwd)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return 0 ;;
    --log | --arg)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0 ;;
    --pid)
      local pids
      pids=$(cd /proc 2>/dev/null && printf '%s ' [0-9]*)
      mapfile -t COMPREPLY < <(compgen -W "$pids" -- "$cur")
      return 0 ;;
    --stdin | --env | --timeout | --grace)
      return 0 ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$(_zelvan_proc_options "$subcommand")" -- "$cur")
  return 0
}

complete -F _zelvan_proc zelvan-proc
