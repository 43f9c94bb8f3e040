#!/bin/sh
# Runs programs under a time limit through zelvan-proc and tells what happened to each.
# POSIX sh; sed and awk read the few members it needs straight from the line.
tool=${ZELVAN_PROC:-zelvan-proc}

# A member that is a number or a boolean. Inside JSON strings every '"' is escaped, so ',"key":'
# or '{"key":' can only be the member itself.
member() { # member KEY LINE
  printf '%s\n' "$2" | LC_ALL=C sed -n "s/.*[{,]\"$1\":\([^,}]*\).*/\1/p"
}

# classify LIMIT LINE: completed, exit N, signal, timed out, failed to start or wait failed.
# LIMIT must be written as the tool writes it back: shortest decimal, no exponent, no ".0".
classify() {
  limit=$1 line=$2
  if [ "$(member success "$line")" = true ]; then echo completed; return; fi
  code=$(member return_code "$line")
  if [ "$code" -gt 0 ]; then echo "exit $code"; return; fi
  duration=$(member duration_ms "$line")
  # A child may print the time-out message itself and then die of a signal; a real time-out
  # also took at least the whole limit.
  case $line in
    *',"stderr":"Command timed out after '"$limit"' seconds\n'*)
      if awk -v d="$duration" -v l="$limit" 'BEGIN { exit !(d >= l * 1000) }'; then
        echo "timed out"; return
      fi ;;
    *',"stderr":"Failed to spawn: '*' (os error '*')","stdout":"",'*)
      echo "failed to start"; return ;;
    *',"stderr":"Wait failed: '*' (os error '*')","stdout":"",'*)
      echo "wait failed"; return ;;
  esac
  echo signal
}

# run LABEL LIMIT PROGRAM [ARG...], with the input, an environment entry (KEY=VALUE) and the
# working directory in $input, $entry and $folder where they are set. Every value is written
# --name=value: as a separate word, a value that begins with "-" would be read as an option.
# Never wrap the tool in timeout(1) or kill it from outside; that would leave its child running.
# --timeout ends the child.
run() {
  label=$1 limit=$2 program=$3
  shift 3
  for arg; do
    set -- "$@" "--arg=$arg"
    shift
  done
  [ -z "${input+set}" ] || set -- "$@" "--stdin=$input"
  [ -z "${entry+set}" ] || set -- "$@" "--env=$entry"
  [ -z "${folder+set}" ] || set -- "$@" "--cwd=$folder"
  line=$("$tool" exec "--timeout=$limit" "--cmd=$program" "$@") ||
    { echo "$label: zelvan-proc exited with $?" >&2; return 1; }
  echo "$label: $(classify "$limit" "$line")"
}

run echo 10 echo hello
run 'exit 3' 10 sh -c 'exit 3'
run SIGTERM 10 sh -c 'kill -TERM $$'
run 'sleep 5' 0.5 sleep 5
run impostor 5 sh -c "echo 'Command timed out after 5 seconds' >&2; kill -KILL \$\$"
run missing 10 no-such-program

# Data that begins with "-": an argument, an input, an environment entry and a folder. The child
# exits with 0 only when each arrived as it was given (the folder holds a file naming it).
scratch=$(mktemp -d)
cd "$scratch" && mkdir -- -folder && printf '%s\n' -folder > -folder/mark || exit 1
check='BEGIN { getline input < "-"; getline mark < "mark"
  exit !(ARGV[1] == "-word" && input == "-payload" && ENVIRON["-flag"] == "-on" && mark == "-folder") }'
(input=-payload entry=-flag=-on folder=-folder; run dashes 10 awk "$check" -word)
cd / && rm -r "$scratch"
