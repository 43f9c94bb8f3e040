#include "ops/kill/system_calls.h"

#include <cerrno>

#include "sys/deadline.h"
#include "sys/intervals.h"

namespace zelvan {

bool SystemKillCalls::probe_id(pid_t pid) {
  if (!answers_signal_zero(pid)) return false;
  // Pinned now, a process that has already ended counts as gone from the start: nothing is
  // sent to it.
  pin(pid);
  const ProcessHandle::State now = process_->look();
  return now != ProcessHandle::State::Ended && now != ProcessHandle::State::Gone;
}

void SystemKillCalls::pin(pid_t pid) {
  if (process_ && pid_ == pid) return;
  pid_ = pid;
  process_ = ProcessHandle::pin(pid);
}

bool SystemKillCalls::probe() { return process_ && process_->answers_probe(); }

Expected<void> SystemKillCalls::send(int signal) {
  // Nothing pinned yet: nothing to reach.
  if (!process_) return OsError(ESRCH);
  return process_->signal(signal);
}

void SystemKillCalls::pause(Duration length) {
  // Through a pidfd the pause ends at once with the process, so that the next probe reports it
  // without waiting out the interval; otherwise it lasts its full length, interruptions or not.
  if (process_) process_->wait_for_end(Deadline::after(length));
}

std::optional<ProcessHandle::Pin> SystemKillCalls::pinned_by() const {
  if (!process_) return std::nullopt;
  return process_->pinned_by();
}

}  // namespace zelvan
