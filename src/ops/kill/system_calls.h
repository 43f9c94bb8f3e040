#pragma once

#include <sys/types.h>

#include <optional>

#include "ops/kill/sequence.h"
#include "sys/process_handle.h"

namespace zelvan {

// The real calls of a kill run, through the handle of the process pinned at the first probe:
// a process that takes over the id afterwards is never reached, and a process whose threads
// have all ended counts as gone even before its parent reaps it.
class SystemKillCalls final : public KillCalls {
 public:
  // Pins the process at the probe, when it answers.
  bool probe_id(pid_t pid) override;
  // Pins the process that `pid` names now, unless it is pinned already.
  void pin(pid_t pid);
  bool probe() override;
  Expected<void> send(int signal) override;
  void pause(Duration length) override;

  // How the later calls reach the process, once pinned; exposed for tests.
  std::optional<ProcessHandle::Pin> pinned_by() const;

 private:
  pid_t pid_ = 0;
  std::optional<ProcessHandle> process_;
};

}  // namespace zelvan
