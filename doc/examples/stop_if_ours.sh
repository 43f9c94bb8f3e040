#!/bin/sh
# Starts a background program with zelvan-proc spawn and later stops it, but only while its
# process id still names the process that was started: ids are reused once a process has
# ended and been reaped. POSIX sh.
tool=${ZELVAN_PROC:-zelvan-proc}

# The start time of a process (clock ticks after boot, field 22 of /proc/PID/stat), empty once
# the id is free or its process has ended unreaped: state Z with no thread left but its leader
# ("Threads:" 1 in /proc/PID/status; a leader that ended alone shows Z while its other threads
# work on). The name field before it is in parentheses and may hold spaces, so the fields are
# counted after the last ") ".
start_time() {
  threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$1/status" 2>/dev/null)
  sed 's/.*) //' "/proc/$1/stat" 2>/dev/null |
    awk -v threads="${threads:-1}" '$1 != "Z" || threads > 1 { print $20 }'
}

# The log's path begins with "-", as a caller's data may: every value is written --name=value,
# since as a separate word it would be read as an option.
scratch=$(mktemp -d)
cd "$scratch" || exit 1
log=-sleep.log
line=$("$tool" spawn "--log=$log" --cmd=sleep --arg=30)
pid=$(printf '%s\n' "$line" | sed -n 's/.*[{,]"pid":\([0-9]*\).*/\1/p')
[ -n "$pid" ] || { echo "not started: $line" >&2; exit 1; }
started=$(start_time "$pid")
echo "started: $([ -n "$started" ] && echo yes)"

# ... later: stop it only if the id still names it.
if [ -n "$started" ] && [ "$(start_time "$pid")" = "$started" ]; then
  line=$("$tool" kill "--pid=$pid" --grace=5)
  echo "stop: $(printf '%s\n' "$line" | sed -n 's/.*[{,]"method":"\([a-z_]*\)".*/\1/p')"
else
  echo "stop: already gone"
fi
echo "ours after stop: $([ "$(start_time "$pid")" = "$started" ] && echo yes || echo no)"
echo "log: $([ -f "$log" ] && echo yes || echo no)"
cd / && rm -r "$scratch"
