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
  bool probe_id(pid_t pid) override;
  void pin(pid_t pid) override;
  bool probe() override;
  Expected<void> send(int signal) override;
  void pause() override;

  // How the later calls reach the process, once pinned; exposed for tests.
  std::optional<ProcessHandle::Pin> pinned_by() const;

 private:
  pid_t pid_ = 0;
  std::optional<ProcessHandle> process_;
};

}  // namespace zelvan
