#pragma once

// What the helper programs share: whole writes and reads that ride out EINTR, sleeps that finish
// their time, and what /proc tells about descriptors and children. Helpers end on their own
// exit statuses, so the writing functions leave the choice to them.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan::helpers {

// Writes all of `bytes` to `fd`; false when a write fails or makes no progress.
bool write_all(int fd, std::string_view bytes);

// Writes all of `bytes` to `fd`, or ends the program with `failure_status` at once.
void write_all_or_exit(int fd, std::string_view bytes, int failure_status);

// Everything read from `fd` until its end (or a read error).
std::string read_all(int fd);

// Sleeps `milliseconds` in all, however often a signal interrupts the sleep.
void sleep_ms(long long milliseconds);

// The descriptors open in this program, in ascending order; nothing when /proc cannot be read.
std::optional<std::vector<int>> open_descriptors();

// The descriptors named in `folder` (a /proc/PID/fd listing), in ascending order; nothing when
// it cannot be read.
std::optional<std::vector<int>> descriptors_listed_in(const std::string& folder);

// The processes whose parent is `parent` (children it started and orphans it adopted).
std::vector<pid_t> children_of(pid_t parent);

// The whole content of a file; empty when it cannot be read.
std::string file_text(const std::string& path);

}  // namespace zelvan::helpers
