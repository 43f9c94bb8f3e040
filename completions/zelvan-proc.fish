# fish completion for zelvan-proc: subcommands, each subcommand's options, commands after --cmd,
# directories after --cwd, files after --log and --arg, process ids after --pid.

complete -c zelvan-proc -f
complete -c zelvan-proc -s h -l help -d 'Print help'

set -l subcommands exec spawn kill status help
complete -c zelvan-proc -n "not __fish_seen_subcommand_from $subcommands" -a exec -d 'Run a command, wait for completion, capture output'
complete -c zelvan-proc -n "not __fish_seen_subcommand_from $subcommands" -a spawn -d 'Spawn a detached/daemonized child process'
complete -c zelvan-proc -n "not __fish_seen_subcommand_from $subcommands" -a kill -d 'Kill a process by PID (graceful then force)'
complete -c zelvan-proc -n "not __fish_seen_subcommand_from $subcommands" -a status -d 'Check if a process is alive'
complete -c zelvan-proc -n "not __fish_seen_subcommand_from $subcommands" -a help -d 'Print this message or the help of the given subcommand(s)'
complete -c zelvan-proc -n '__fish_seen_subcommand_from help' -a "$subcommands"

set -l launching '__fish_seen_subcommand_from exec spawn'
complete -c zelvan-proc -n $launching -l cmd -x -a '(__fish_complete_command)' -d 'Command to execute'
complete -c zelvan-proc -n $launching -l arg -r -F -d 'Arguments (repeatable, may start with -)'
complete -c zelvan-proc -n $launching -l env -x -d 'Environment variable to set (KEY=VALUE, repeatable)'
complete -c zelvan-proc -n $launching -l stdin-pipe -d 'Read stdin data from own stdin pipe (for large payloads)'
complete -c zelvan-proc -n '__fish_seen_subcommand_from exec' -l cwd -x -a '(__fish_complete_directories)' -d 'Working directory (optional)'
complete -c zelvan-proc -n '__fish_seen_subcommand_from exec' -l stdin -x -d 'Data to pipe to stdin (optional, for small payloads)'
complete -c zelvan-proc -n '__fish_seen_subcommand_from exec' -l timeout -x -d 'Timeout in seconds (default: 300)'
complete -c zelvan-proc -n '__fish_seen_subcommand_from spawn' -l log -r -F -d 'File to redirect stdout/stderr to (optional)'
complete -c zelvan-proc -n '__fish_seen_subcommand_from spawn' -l stdin -x -d 'Data to pipe to stdin (optional)'
complete -c zelvan-proc -n '__fish_seen_subcommand_from kill' -l pid -x -a '(__fish_complete_pids)' -d 'Process ID to kill'
complete -c zelvan-proc -n '__fish_seen_subcommand_from kill' -l grace -x -d 'Seconds to wait for graceful shutdown before force kill'
complete -c zelvan-proc -n '__fish_seen_subcommand_from status' -l pid -x -a '(__fish_complete_pids)' -d 'Process ID to check'
