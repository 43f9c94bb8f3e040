# fish completion for zelvan-proc: subcommands, each subcommand's options (an option that may be
# given once is not offered again), commands after --cmd, directories after --cwd, files after
# --log and --arg, process ids after --pid. The word after an option that takes a value is that
# value, whatever it looks like: in `exec --cmd kill --`, "kill" is the program, not a subcommand.

# Each subcommand's options: NAME= takes a value, NAME=+ may also be given more than once.
function __zelvan_proc_options -a subcommand
    switch $subcommand
        case exec
            printf '%s\n' --cmd= --arg=+ --cwd= --stdin= --stdin-pipe --env=+ --timeout= --help
        case spawn
            printf '%s\n' --cmd= --arg=+ --log= --env=+ --stdin= --stdin-pipe --help
        case kill
            printf '%s\n' --pid= --grace= --help
        case status
            printf '%s\n' --pid= --help
    end
end

# Reads the words before the one being completed. Prints the subcommand, then "given OPTION" for
# each option given, then "value OPTION" when the word being completed is the value of OPTION.
function __zelvan_proc_scan
    set -l words (commandline -opc)
    set -q words[2]; or return 1
    set -l specs (__zelvan_proc_options $words[2])
    echo $words[2]
    set -l value_of
    for word in $words[3..-1]
        if set -q value_of[1]
            set value_of
            continue
        end
        set -l name (string replace -r '=.*' '' -- $word)
        test "$name" = -h; and set name --help
        echo "given $name"
        # "--name=value" carries its own value.
        if test "$name" = "$word"; and string match -q -- "$name=*" $specs
            set value_of $name
        end
    end
    set -q value_of[1]; and echo "value $value_of"
    return 0
end

# True when no subcommand has been given yet.
function __zelvan_proc_at_top
    set -l words (commandline -opc)
    not set -q words[2]
end

# True when the word being completed is the first after `help`, which takes one subcommand name:
# none of them has subcommands of its own.
function __zelvan_proc_help_path_open
    set -l words (commandline -opc)
    test (count $words) -eq 2; and test "$words[2]" = help
end

# True when OPTION of SUBCOMMAND is to be offered: the word being completed is no value, and
# OPTION may be given again or has not been given.
function __zelvan_proc_offers -a subcommand option
    set -l state (__zelvan_proc_scan); or return 1
    test "$state[1]" = $subcommand; or return 1
    string match -q 'value *' -- $state; and return 1
    contains -- $option=+ (__zelvan_proc_options $subcommand); and return 0
    not contains -- "given $option" $state
end

# True when the word being completed is the value of OPTION, as the word after it.
function __zelvan_proc_value_of -a option
    contains -- "value $option" (__zelvan_proc_scan)
end

# True when the word being completed is OPTION of SUBCOMMAND with its value ("--cwd=/tmp").
function __zelvan_proc_joined -a subcommand option
    string match -q -- "$option=*" (commandline -ct); and __zelvan_proc_offers $subcommand $option
end

complete -c zelvan-proc -f
complete -c zelvan-proc -n __zelvan_proc_at_top -s h -l help -d 'Print help'

set -l subcommands exec spawn kill status help
complete -c zelvan-proc -n __zelvan_proc_at_top -a exec -d 'Run a command, wait for completion, capture output'
complete -c zelvan-proc -n __zelvan_proc_at_top -a spawn -d 'Spawn a detached/daemonized child process'
complete -c zelvan-proc -n __zelvan_proc_at_top -a kill -d 'Kill a process by PID (graceful then force)'
complete -c zelvan-proc -n __zelvan_proc_at_top -a status -d 'Check if a process is alive'
complete -c zelvan-proc -n __zelvan_proc_at_top -a help -d 'Print this message or the help of the given subcommand(s)'
complete -c zelvan-proc -n __zelvan_proc_help_path_open -a "$subcommands"

# The values. As the word after their option ("--cwd /tmp") they are completed here; joined to it
# ("--cwd=/tmp"), by fish itself for an option declared with its value, which is declared only
# there, so that fish never takes the word after an option for its value on its own.
complete -c zelvan-proc -n '__zelvan_proc_value_of --cmd' -a '(__fish_complete_command)'
complete -c zelvan-proc -n '__zelvan_proc_value_of --cwd' -a '(__fish_complete_directories (commandline -ct))'
complete -c zelvan-proc -n '__zelvan_proc_value_of --arg' -F
complete -c zelvan-proc -n '__zelvan_proc_value_of --log' -F
complete -c zelvan-proc -n '__zelvan_proc_value_of --pid' -a '(__fish_complete_pids)'
for subcommand in exec spawn
    complete -c zelvan-proc -n "__zelvan_proc_joined $subcommand --cmd" -l cmd -x -a '(__fish_complete_command)'
    complete -c zelvan-proc -n "__zelvan_proc_joined $subcommand --arg" -l arg -r -F
end
complete -c zelvan-proc -n '__zelvan_proc_joined exec --cwd' -l cwd -x -a '(__fish_complete_directories (commandline -ct | string replace -r "^--cwd=" ""))'
complete -c zelvan-proc -n '__zelvan_proc_joined spawn --log' -l log -r -F
complete -c zelvan-proc -n '__zelvan_proc_joined kill --pid' -l pid -x -a '(__fish_complete_pids)'
complete -c zelvan-proc -n '__zelvan_proc_joined status --pid' -l pid -x -a '(__fish_complete_pids)'

# The options.
for subcommand in exec spawn
    complete -c zelvan-proc -n "__zelvan_proc_offers $subcommand --cmd" -l cmd -d 'Command to execute'
    complete -c zelvan-proc -n "__zelvan_proc_offers $subcommand --arg" -l arg -d 'Arguments (repeatable, may start with -)'
    complete -c zelvan-proc -n "__zelvan_proc_offers $subcommand --env" -l env -d 'Environment variable to set (KEY=VALUE, repeatable)'
    complete -c zelvan-proc -n "__zelvan_proc_offers $subcommand --stdin-pipe" -l stdin-pipe -d 'Read stdin data from own stdin pipe (for large payloads)'
end
complete -c zelvan-proc -n '__zelvan_proc_offers exec --cwd' -l cwd -d 'Working directory (optional)'
complete -c zelvan-proc -n '__zelvan_proc_offers exec --stdin' -l stdin -d 'Data to pipe to stdin (optional, for small payloads)'
complete -c zelvan-proc -n '__zelvan_proc_offers exec --timeout' -l timeout -d 'Timeout in seconds (default: 300)'
complete -c zelvan-proc -n '__zelvan_proc_offers spawn --log' -l log -d 'File to redirect stdout/stderr to (optional)'
complete -c zelvan-proc -n '__zelvan_proc_offers spawn --stdin' -l stdin -d 'Data to pipe to stdin (optional)'
complete -c zelvan-proc -n '__zelvan_proc_offers kill --pid' -l pid -d 'Process ID to kill'
complete -c zelvan-proc -n '__zelvan_proc_offers kill --grace' -l grace -d 'Seconds to wait for graceful shutdown before force kill'
complete -c zelvan-proc -n '__zelvan_proc_offers status --pid' -l pid -d 'Process ID to check'
for subcommand in exec spawn kill status
    complete -c zelvan-proc -n "__zelvan_proc_offers $subcommand --help" -s h -l help -d 'Print help'
end
