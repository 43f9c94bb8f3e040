#pragma once

#include <cstdint>

#include "ops/kill/sequence.h"
#include "sys/unique_fd.h"

namespace zelvan {

// The real calls of a kill run. Once pinned, probes and signals go through a pidfd, which
// keeps naming the same process even after its id is reused; through it a process that has
// exited counts as gone even before its parent reaps it, and the pause between polls ends as
// soon as it exits. Where the system offers no pidfd, signals go to the id with kill(2), and
// /proc/PID/stat stands in for the pidfd: a zombie counts as gone, and the start time read when
// the process was pinned is compared before every probe and signal, so that a process that took
// over the id is never reached. Where /proc cannot be read either, only signal 0 is left.
// probe_id pins the process it finds alive.
class SystemKillCalls final : public KillCalls {
 public:
  bool probe_id(uint32_t pid) override;
  void pin(uint32_t pid) override;
  bool probe() override;
  Expected<void> send(int signal) override;
  void pause() override;

  // How the later calls reach the process; exposed for tests.
  enum class Route { Unpinned, Pidfd, ProcStat, Id, Gone };
  Route route() const { return route_; }

 private:
  // What the id names now, compared with the process pinned through /proc.
  enum class Identity { Running, Ended, Gone, Unknown };

  void pin_without_pidfd();
  Identity identity_by_stat() const;
  Expected<void> send_through_pidfd_or_id(int signal);
  Expected<void> send_by_stat(int signal);

  Route route_ = Route::Unpinned;
  uint32_t pid_ = 0;
  UniqueFd pidfd_;
  // Set once pidfd_send_signal has been refused (an old kernel, a seccomp filter): signals then
  // go to the id, each after a look through the pidfd that the process has not ended.
  bool pidfd_signal_refused_ = false;
  // The start time of the process pinned through /proc.
  uint64_t start_time_ = 0;
};

}  // namespace zelvan
