/*
 * Drives the kill sequence against a scripted set of system calls, so that no real process is
 * signalled and no time is spent waiting. The number of polls a grace period allows is checked
 * first, on its own, because the sequence cases rely on it. A scenario then sets up a fresh
 * ScriptedCalls, passes it to run_kill, and compares both the rendered JSON and the log of calls
 * with exact text. The log catches an extra, missing or misplaced call that the JSON alone would
 * not show. The last tests check that ids which do not name a single process are refused before
 * anything is called.
 */
#include "ops/kill/sequence.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "ops/kill/kill.h"
#include "result/render.h"
#include "support/case_names.h"

namespace zelvan {
namespace {

struct PollCase {
  double grace;
  uint32_t polls;
};

class PollCount : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollCount, IsTheCeilingOfTenthsSaturated) {
  EXPECT_EQ(poll_count(GetParam().grace), GetParam().polls) << GetParam().grace;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A started tenth counts as a whole poll: 2.51 is 25.1 tenths, hence 26. Negative values and NaN
// give 0, while results too large for 32 bits stop at 4294967295, which 429496729.5 reaches
// exactly. Test names must be unique within a suite, so case_name has to tell 0 from -0.0.
INSTANTIATE_TEST_SUITE_P(
    Graces, PollCount,
    ::testing::Values(PollCase{3, 30}, PollCase{0, 0}, PollCase{-0.0, 0}, PollCase{0.05, 1},
                      PollCase{0.15, 2}, PollCase{2.51, 26}, PollCase{0.3, 3}, PollCase{1e-300, 1},
                      // Tenths whose quotient comes out whole in double arithmetic.
                      PollCase{1.1, 11}, PollCase{2.2, 22}, PollCase{2.7, 27}, PollCase{-1, 0},
                      PollCase{-0.05, 0}, PollCase{kNan, 0}, PollCase{-kInf, 0},
                      PollCase{kInf, 4294967295u}, PollCase{429496729.4, 4294967294u},
                      PollCase{429496729.5, 4294967295u}, PollCase{1e12, 4294967295u}),
    [](const auto& info) { return "grace_" + testing::case_name(info.param.grace); });

// A process that answers a given number of probes after SIGTERM, and signal calls that fail
// as told. Records every call in order.
class ScriptedCalls final : public KillCalls {
 public:
  // Answers probe_id only; probe goes by the countdown below, whatever this says.
  bool alive_at_start = true;
  // Counted down by probe. With 1, the first probe finds the process and the second does not; with
  // 0, even the first finds it gone.
  int probes_answered_after_term = 1'000'000;
  std::optional<OsError> term_error;
  std::optional<OsError> kill_error;
  std::optional<OsError> cont_error;
  std::string log;

  bool probe_id(pid_t) override {
    note("probe_id");
    return alive_at_start;
  }
  bool probe() override {
    note("probe");
    // The decrement comes after the comparison, so the count passes below zero and later probes
    // keep answering false.
    return probes_answered_after_term-- > 0;
  }
  Expected<void> send(int signal) override {
    // Noted before the error is looked up, so a refused signal still shows in the log.
    note(signal == SIGTERM   ? "term"
         : signal == SIGKILL ? "kill"
         : signal == SIGCONT ? "cont"
                             : "other");
    // Signals other than SIGTERM and SIGKILL share cont_error, but the log tells SIGCONT from the
    // rest.
    const std::optional<OsError>& error = signal == SIGTERM   ? term_error
                                          : signal == SIGKILL ? kill_error
                                                              : cont_error;
    if (error) return *error;
    return {};
  }
  // Returns at once and drops the duration: the tests check how many pauses there are and where,
  // not how long they last.
  void pause(Duration) override { note("pause"); }

 private:
  void note(const char* call) { log.append(log.empty() ? "" : " ").append(call); }
};

struct SequenceCase {
  const char* name;
  double grace;
  bool alive_at_start;
  int probes_answered;
  std::optional<OsError> term_error;
  // After a failed SIGKILL one more probe decides the outcome: no answer means the process ended
  // by itself and is reported as terminated, an answer makes the error the result.
  std::optional<OsError> kill_error;
  const char* line;
  const char* calls;

  // Found by GoogleTest through argument-dependent lookup; without it a failure would print the
  // raw bytes of the struct.
  friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
};

class KillSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(KillSequence, SendsTheSignalsInOrderAndReportsTheOutcome) {
  const SequenceCase& c = GetParam();
  ScriptedCalls calls;
  calls.alive_at_start = c.alive_at_start;
  calls.probes_answered_after_term = c.probes_answered;
  calls.term_error = c.term_error;
  calls.kill_error = c.kill_error;
  EXPECT_EQ(render(run_kill(Kill{4242, c.grace}, calls)), c.line);
  EXPECT_EQ(calls.log, c.calls);
}

// Far more than the 30 probes that the longest grace here, 3, allows, so the process outlasts the
// polling. A grace of 0.25 gives three pause and probe pairs, then SIGKILL.
constexpr int kForever = 1'000'000;

// Laid out by hand, one case to a row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, KillSequence,
    ::testing::Values(
        SequenceCase{"gone_before_anything", 3, false, 0, {}, {},
                     R"({"method":"already_dead","pid":4242,"success":true})", "probe_id"},
        SequenceCase{"sigterm_refused", 3, true, kForever, OsError(ESRCH), {},
                     R"j({"error":"SIGTERM failed: No such process (os error 3)","pid":4242,"success":false})j",
                     "probe_id term"},
        SequenceCase{"ends_at_second_poll", 3, true, 1, {}, {},
                     R"({"method":"terminated","pid":4242,"success":true})",
                     "probe_id term cont pause probe pause probe"},
        SequenceCase{"outlives_the_grace", 0.25, true, kForever, {}, {},
                     R"({"method":"killed","pid":4242,"success":true})",
                     "probe_id term cont pause probe pause probe pause probe kill"},
        SequenceCase{"no_grace", 0, true, kForever, {}, {},
                     R"({"method":"killed","pid":4242,"success":true})", "probe_id term cont kill"},
        SequenceCase{"nan_grace", kNan, true, kForever, {}, {},
                     R"({"method":"killed","pid":4242,"success":true})", "probe_id term cont kill"},
        SequenceCase{"negative_grace", -1, true, kForever, {}, {},
                     R"({"method":"killed","pid":4242,"success":true})", "probe_id term cont kill"},
        SequenceCase{"gone_just_before_sigkill", 0.1, true, 1, {}, OsError(ESRCH),
                     R"({"method":"terminated","pid":4242,"success":true})",
                     "probe_id term cont pause probe kill probe"},
        SequenceCase{"sigkill_refused_while_answering", 0, true, kForever, {}, OsError(EPERM),
                     R"j({"error":"SIGKILL failed: Operation not permitted (os error 1)","pid":4242,"success":false})j",
                     "probe_id term cont kill probe"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A stopped process keeps SIGTERM pending until it runs again: SIGCONT follows at once, and
// whether it could be sent does not change the run.
TEST(KillSequenceSigcont, FollowsSigtermAndItsFailureIsNotReported) {
  for (const OsError& cont_error : {OsError(ESRCH), OsError(EPERM)}) {
    ScriptedCalls calls;
    calls.cont_error = cont_error;
    // Gone at the first poll, so the log ends after one pair out of a possible 30.
    calls.probes_answered_after_term = 0;
    EXPECT_EQ(render(run_kill(Kill{4242, 3}, calls)),
              R"({"method":"terminated","pid":4242,"success":true})");
    EXPECT_EQ(calls.log, "probe_id term cont pause probe");
  }
}

class KillRefusal : public ::testing::TestWithParam<uint32_t> {};

// 0 is the caller's own process group, ids above 2147483647 are negative to the system: a
// process group, or every process for 4294967295. None of them may see a single call.
TEST_P(KillRefusal, NeverSignalsAnIdThatNamesAGroup) {
  // Left at its defaults, a live process, so an id that slipped through would leave calls in the
  // log.
  ScriptedCalls calls;
  const uint32_t pid = GetParam();
  const std::string id = std::to_string(pid);
  EXPECT_EQ(render(run_kill(Kill{pid, 0}, calls)),
            R"({"error":"Invalid PID: )" + id + R"( does not name a single process","pid":)" + id +
                R"(,"success":false})");
  EXPECT_EQ(calls.log, "");
}

INSTANTIATE_TEST_SUITE_P(Ids, KillRefusal,
                         ::testing::Values(0u, 2147483648u, 4294967294u, 4294967295u),
                         [](const auto& info) { return "id_" + std::to_string(info.param); });

TEST(KillRefusal, LetsTheHighestSingleIdThrough) {
  ScriptedCalls calls;
  // Dead at the start, so the run ends after probe_id; that single call shows the id was accepted.
  calls.alive_at_start = false;
  EXPECT_EQ(render(run_kill(Kill{2147483647u, 3}, calls)),
            R"({"method":"already_dead","pid":2147483647,"success":true})");
  EXPECT_EQ(calls.log, "probe_id");
}

}  // namespace
}  // namespace zelvan
