#include "sys/process_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "sys/io.h"
#include "sys/unique_fd.h"

namespace zelvan {
namespace {

// Fields 4 to 21 lie between the state and the start time.
constexpr int kFieldsBetweenStateAndStart = 18;

// The decimal number at the start of `text`, which must end there or at a space.
std::optional<uint64_t> leading_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  if (end != text.data() + text.size() && *end != ' ' && *end != '\n') return std::nullopt;
  return value;
}

// `text` after its first `count` space-separated fields, or nullopt when it has fewer.
std::optional<std::string_view> after_fields(std::string_view text, int count) {
  for (int field = 0; field < count; ++field) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    text.remove_prefix(space + 1);
  }
  return text;
}

// The stat file of `pid` is a single line of about 300 bytes; its longest possible form (a
// 64-byte name and 52 fields of 20 digits) fits here.
constexpr size_t kStatCapacity = 2048;

}  // namespace

bool ProcessStat::has_ended() const { return state == 'Z' || state == 'X' || state == 'x'; }

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  const size_t name_end = text.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  text.remove_prefix(name_end + 1);
  // ") S 1 ...": a space, the state letter, a space.
  if (text.size() < 3 || text[0] != ' ' || text[2] != ' ') return std::nullopt;
  ProcessStat stat;
  stat.state = text[1];
  const std::optional<std::string_view> start =
      after_fields(text.substr(3), kFieldsBetweenStateAndStart);
  if (!start) return std::nullopt;
  const std::optional<uint64_t> start_time = leading_number(*start);
  if (!start_time) return std::nullopt;
  stat.start_time = *start_time;
  return stat;
}

Expected<std::optional<ProcessStat>> read_process_stat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  // ESRCH: the process was reaped while its entry was being looked up.
  if (!file && (errno == ENOENT || errno == ESRCH)) return std::optional<ProcessStat>();
  if (!file) return OsError::last();
  char text[kStatCapacity];
  size_t used = 0;
  while (used < sizeof text) {
    const Expected<size_t> n = read_retrying(file.get(), text + used, sizeof text - used);
    if (!n.ok() && n.error() == OsError(ESRCH)) return std::optional<ProcessStat>();
    if (!n.ok()) return n.error();
    if (n.value() == 0) break;
    used += n.value();
  }
  const std::optional<ProcessStat> stat = parse_process_stat(std::string_view(text, used));
  if (!stat) return OsError(std::string("unexpected text in ") + path);
  return stat;
}

bool proc_shows_own_processes() {
  char target[32];
  const ssize_t length = ::readlink("/proc/self", target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
  const std::optional<uint64_t> shown = leading_number(std::string_view(target, length));
  return shown && *shown == static_cast<uint64_t>(::getpid());
}

}  // namespace zelvan
