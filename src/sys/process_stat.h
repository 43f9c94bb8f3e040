#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/expected.h"
#include "sys/unique_fd.h"

namespace zelvan {

// What /proc/PID/stat says about a process that is still listed there.
struct ProcessStat {
  // The state letter (R, S, D, T, t, Z, X, ...).
  char state = 0;
  // When the process started, in clock ticks after boot: together with the id it names one
  // process, since an id is handed out again only after its process has been reaped.
  uint64_t start_time = 0;
  // The threads of the process that have not been released, its leader included: the leader
  // stays counted until the process is reaped, every other thread is released as it ends.
  uint64_t threads = 0;

  // Whether the thread that leads the process has ended (a zombie, or dead and being removed)
  // though it is listed. A leader that ended with pthread_exit(3) is a zombie while the other
  // threads of its process work on.
  bool leader_ended() const;
  // Whether every thread of the process has ended: the leader, and no other thread is left.
  bool process_ended() const;
  bool operator==(const ProcessStat&) const = default;
};

// The state, thread count and start time (fields 3, 20 and 22) in the text of a /proc/PID/stat
// file; nullopt when the text is not in that shape. The name before them is skipped up to the
// last ')', since it may itself hold spaces and parentheses.
std::optional<ProcessStat> parse_process_stat(std::string_view text);

// A descriptor of the /proc/PID directory of `pid`, close-on-exec. Reads through it keep
// describing that process: once it has been reaped they find nothing, even when its id names
// another process by then. nullopt when /proc lists no such process.
// Errors: those of open(2) other than a missing entry.
Expected<std::optional<UniqueFd>> open_process_directory(pid_t pid);

// The stat file of the process behind `process_directory` (a descriptor from
// open_process_directory, or AT_FDCWD with the /proc/PID path given by `pid`): nullopt when
// the process has been reaped. Errors: those of openat(2) and read(2) other than a missing
// entry, and a fixed message for a text that is not in shape.
Expected<std::optional<ProcessStat>> read_process_stat_at(int process_directory);
Expected<std::optional<ProcessStat>> read_process_stat(pid_t pid);

// Whether /proc shows the processes of this process's own PID namespace, so that /proc/PID
// describes the process that kill(2) reaches by the same id. It does not when /proc is missing
// or belongs to another namespace (a container that kept its host's /proc mount).
bool proc_shows_own_processes();

}  // namespace zelvan
