#pragma once

#include <cstdint>

#include "ops/kill/sequence.h"
#include "sys/unique_fd.h"

namespace zelvan {

// The real calls of a kill run. Once pinned, probes and signals go through a pidfd, which
// keeps naming the same process even after its id is reused; where the system offers no pidfd
// they go to the id with kill(2). Through a pidfd a process that has exited counts as gone
// even before its parent reaps it, and the pause between polls ends as soon as it exits.
// probe_id pins the process it finds alive.
class SystemKillCalls final : public KillCalls {
 public:
  bool probe_id(uint32_t pid) override;
  void pin(uint32_t pid) override;
  bool probe() override;
  Expected<void> send(int signal) override;
  void pause() override;

  // How the later calls reach the process; exposed for tests.
  enum class Route { Unpinned, Pidfd, Id, Gone };
  Route route() const { return route_; }

 private:
  Route route_ = Route::Unpinned;
  uint32_t pid_ = 0;
  UniqueFd pidfd_;
};

}  // namespace zelvan
