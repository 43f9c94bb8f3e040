#include "sys/stop_steps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "support/child_run.h"
#include "support/freezable_group.h"
#include "support/process_hygiene.h"
#include "sys/process_handle.h"

namespace zelvan {
namespace {

using namespace std::chrono_literals;

// A process that stops answering after a given number of looks, and a signal call that fails
// as told. Records every call in order.
class ScriptedTarget final : public StopTarget {
 public:
  int looks_answered = 1'000'000;
  std::optional<OsError> signal_error;
  std::string log;

  Expected<void> send(int signal) override {
    note(signal == SIGKILL ? "kill" : "other");
    if (signal_error) return *signal_error;
    return {};
  }
  void pause(Duration) override { note("pause"); }
  bool probe() override {
    note("probe");
    return looks_answered-- > 0;
  }

 private:
  void note(const char* call) { log.append(log.empty() ? "" : " ").append(call); }
};

struct StepsCase {
  const char* name;
  int looks_answered;
  std::optional<OsError> signal_error;
  StopRun::Kind kind;
  size_t step;
  const char* calls;
};

// SIGKILL, then up to three looks: the shape of the way the tool ends a child it gives up on.
TEST(StopSteps, RunInOrderUntilOneEndsTheRun) {
  constexpr StopStep kSteps[] = {StopStep::signal(SIGKILL, StopStep::OnFailure::Fail),
                                 StopStep::await_end(3, Duration(1))};
  const StepsCase cases[] = {
      {"ends_at_second_look", 1, {}, StopRun::Kind::Ended, 1, "kill pause probe pause probe"},
      {"never_ends",
       1'000'000,
       {},
       StopRun::Kind::Finished,
       2,
       "kill pause probe pause probe pause probe"},
      {"signal_refused", 1'000'000, OsError(EPERM), StopRun::Kind::Failed, 0, "kill"},
  };
  for (const StepsCase& c : cases) {
    ScriptedTarget target;
    target.looks_answered = c.looks_answered;
    target.signal_error = c.signal_error;
    const StopRun run = run_stop_steps(kSteps, target);
    EXPECT_EQ(run.kind, c.kind) << c.name;
    EXPECT_EQ(run.step, c.step) << c.name;
    EXPECT_EQ(run.error, c.signal_error) << c.name;
    EXPECT_EQ(target.log, c.calls) << c.name;
  }
}

class EndAndReapChild : public testing::ProcessHygiene {};

TEST_F(EndAndReapChild, EndsAndReapsAChildThatCanDie) {
  const pid_t pid = testing::fork_pausing_child();
  ASSERT_GT(pid, 0);
  ProcessHandle child = ProcessHandle::child(pid);
  EXPECT_TRUE(end_and_reap_child(child));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

// A child that cannot die yet (frozen) holds the tool no longer than the reap bound: the call
// answers while the child is still frozen, and leaves it unreaped, to end once it can. Every
// failed launch ends its child this way too.
TEST_F(EndAndReapChild, AFrozenChildIsLeftAfterTheBound) {
  std::string why_not;
  std::optional<testing::FreezableGroup> group = testing::FreezableGroup::make(why_not);
  if (!group) GTEST_SKIP() << why_not;
  // The child moves itself into the group, then waits; the test freezes it there.
  const UniqueFd procs(::open(group->procs_file().c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(procs.valid());
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!helpers::write_all(procs.get(), "0")) ::_exit(3);
    for (;;) ::pause();
  }
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 500 && !group->has_members(); ++i) std::this_thread::sleep_for(10ms);
  if (!group->has_members()) {
    ::kill(pid, SIGKILL);
    testing::reap(pid);
    GTEST_SKIP() << "the child could not join the group";
  }
  ASSERT_TRUE(group->freeze());
  for (int i = 0; i < 500 && !group->frozen(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(group->frozen());

  auto answer = std::async(std::launch::async, [pid] {
    ProcessHandle child = ProcessHandle::child(pid);
    return end_and_reap_child(child);
  });
  const bool answered_while_frozen = answer.wait_for(8s) == std::future_status::ready;
  const bool still_frozen = group->frozen();
  group->thaw();
  EXPECT_TRUE(answered_while_frozen) << "answered only once the child was thawed";
  EXPECT_TRUE(still_frozen);
  EXPECT_FALSE(answer.get());
  // Thawed, the child ends of its pending SIGKILL.
  EXPECT_EQ(testing::reap(pid), SIGKILL);
}

}  // namespace
}  // namespace zelvan
