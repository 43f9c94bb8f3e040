#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "sys/expected.h"

namespace zelvan {

// The one reader of the small text files under /proc. `name` is opened relative to `directory`
// (a descriptor of a /proc/PID directory, or AT_FDCWD for an absolute path) and read whole into
// `buffer`, which must be large enough for the file: a longer one is cut at `capacity` bytes.
// nullopt when the file is not there: no such entry, or (ESRCH) its process has been reaped
// since the directory was opened, even when its id now names another process.
// Errors: those of openat(2) and read(2) other than these.
Expected<std::optional<std::string_view>> read_proc_file(int directory, const char* name,
                                                         char* buffer, size_t capacity);

}  // namespace zelvan
