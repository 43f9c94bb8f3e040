#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/expected.h"

namespace zelvan {

// What /proc/PID/stat says about a process that is still listed there.
struct ProcessStat {
  // The state letter (R, S, D, T, t, Z, X, ...).
  char state = 0;
  // When the process started, in clock ticks after boot: together with the id it names one
  // process, since an id is handed out again only after its process has been reaped.
  uint64_t start_time = 0;

  // Whether the process has ended (a zombie, or dead and being removed) though it is listed.
  bool has_ended() const;
  bool operator==(const ProcessStat&) const = default;
};

// The state and start time (fields 3 and 22) in the text of a /proc/PID/stat file; nullopt
// when the text is not in that shape. The name before them is skipped up to the last ')',
// since it may itself hold spaces and parentheses.
std::optional<ProcessStat> parse_process_stat(std::string_view text);

// The /proc/PID/stat of `pid`: nullopt when no process has that id (none ever did, or it has
// been reaped). Errors: those of open(2) and read(2) other than a missing entry, and a fixed
// message for a text that is not in shape.
Expected<std::optional<ProcessStat>> read_process_stat(pid_t pid);

// Whether /proc shows the processes of this process's own PID namespace, so that /proc/PID
// describes the process that kill(2) reaches by the same id. It does not when /proc is missing
// or belongs to another namespace (a container that kept its host's /proc mount).
bool proc_shows_own_processes();

}  // namespace zelvan
