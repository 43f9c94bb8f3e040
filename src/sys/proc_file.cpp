/*
 * Collects a file's bytes in the caller's buffer and returns a view into it, valid only while that
 * buffer lives and is not overwritten.
 */
#include "sys/proc_file.h"

#include <fcntl.h>

#include <cerrno>

#include "sys/io.h"
#include "sys/unique_fd.h"

namespace zelvan {
namespace {

bool names_no_process(const OsError& error) {
  return error == OsError(ENOENT) || error == OsError(ESRCH);
}

}  // namespace

Expected<std::optional<std::string_view>> read_proc_file(int directory, const char* name,
                                                         char* buffer, size_t capacity) {
  const UniqueFd file(::openat(directory, name, O_RDONLY | O_CLOEXEC));
  if (!file) {
    const OsError error = OsError::last();
    if (names_no_process(error)) return std::optional<std::string_view>();
    return error;
  }
  size_t used = 0;
  // One read may return fewer bytes than asked for, so only a zero count or a full buffer ends the
  // loop.
  while (used < capacity) {
    const Expected<size_t> n = read_retrying(file.get(), buffer + used, capacity - used);
    // A process can vanish between the open and a read; bytes already read are then dropped.
    if (!n.ok() && names_no_process(n.error())) return std::optional<std::string_view>();
    if (!n.ok()) return n.error();
    if (n.value() == 0) break;
    used += n.value();
  }
  // An empty file gives an empty view, distinct from nullopt.
  return std::optional<std::string_view>(std::string_view(buffer, used));
}

}  // namespace zelvan
