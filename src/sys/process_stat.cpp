#include "sys/process_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "sys/os_error.h"
#include "sys/own_process.h"
#include "sys/proc_file.h"
#include "text/integer.h"

namespace zelvan {
namespace {

// Fields 4 to 19 lie between the state and the thread count, field 21 between that and the
// start time.
constexpr int kFieldsBetweenStateAndThreads = 16;
constexpr int kFieldsBetweenThreadsAndStart = 1;

// The unsigned decimal number at the start of `text`, which must end there or at a space or a
// line feed.
std::optional<uint64_t> leading_number(std::string_view text) {
  const size_t end = text.find_first_of(" \n");
  const ParsedInteger<uint64_t> parsed = parse_integer<uint64_t>(text.substr(0, end));
  if (!parsed.ok()) return std::nullopt;
  return parsed.value;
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
// 64-byte name and 52 fields of 20 digits) fits here, so that no read of it is ever cut.
constexpr size_t kStatCapacity = 2048;

Expected<std::optional<ProcessStat>> stat_from(
    const Expected<std::optional<std::string_view>>& text) {
  if (!text.ok()) return text.error();
  if (!text.value()) return std::optional<ProcessStat>();
  const std::optional<ProcessStat> stat = parse_process_stat(*text.value());
  if (!stat) return OsError("unexpected text in a /proc stat file");
  return stat;
}

}  // namespace

bool ProcessStat::leader_ended() const { return state == 'Z' || state == 'X' || state == 'x'; }

bool ProcessStat::process_ended() const { return leader_ended() && threads <= 1; }

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  const size_t name_end = text.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  text.remove_prefix(name_end + 1);
  // ") S 1 ...": a space, the state letter, a space.
  if (text.size() < 3 || text[0] != ' ' || text[2] != ' ') return std::nullopt;
  ProcessStat stat;
  stat.state = text[1];
  const std::optional<std::string_view> threads =
      after_fields(text.substr(3), kFieldsBetweenStateAndThreads);
  if (!threads) return std::nullopt;
  const std::optional<uint64_t> thread_count = leading_number(*threads);
  if (!thread_count) return std::nullopt;
  stat.threads = *thread_count;
  const std::optional<std::string_view> start =
      after_fields(*threads, 1 + kFieldsBetweenThreadsAndStart);
  if (!start) return std::nullopt;
  const std::optional<uint64_t> start_time = leading_number(*start);
  if (!start_time) return std::nullopt;
  stat.start_time = *start_time;
  return stat;
}

Expected<std::optional<UniqueFd>> open_process_directory(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
  UniqueFd directory(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) return std::optional<UniqueFd>(std::move(directory));
  // ESRCH: the process was reaped while its entry was being looked up.
  if (errno == ENOENT || errno == ESRCH) return std::optional<UniqueFd>();
  return OsError::last();
}

Expected<std::optional<ProcessStat>> read_process_stat_at(int process_directory) {
  char text[kStatCapacity];
  return stat_from(read_proc_file(process_directory, "stat", text, sizeof text));
}

Expected<std::optional<ProcessStat>> read_process_stat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  char text[kStatCapacity];
  return stat_from(read_proc_file(AT_FDCWD, path, text, sizeof text));
}

namespace {

// The number /proc gives this process: the target of the link /proc/self, or where readlink is
// refused, the first field of /proc/self/stat.
std::optional<uint64_t> number_proc_gives_self() {
  char target[32];
  const ssize_t length = ::readlink("/proc/self", target, sizeof target);
  if (length > 0 && static_cast<size_t>(length) < sizeof target)
    return leading_number(std::string_view(target, static_cast<size_t>(length)));
  // A readlink that failed, refused or not, leaves the stat file, which is in the same /proc.
  if (length >= 0) return std::nullopt;
  char text[kStatCapacity];
  const Expected<std::optional<std::string_view>> stat =
      read_proc_file(AT_FDCWD, "/proc/self/stat", text, sizeof text);
  if (!stat.ok() || !stat.value()) return std::nullopt;
  return leading_number(*stat.value());
}

}  // namespace

bool proc_shows_own_processes() {
  const std::optional<uint64_t> shown = number_proc_gives_self();
  return shown && *shown == static_cast<uint64_t>(own_process_id());
}

}  // namespace zelvan
