#include "ops/exec/supervise.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/process_hygiene.h"
#include "sys/intervals.h"
#include "sys/io.h"

namespace zelvan {
namespace {

using namespace std::chrono_literals;
using Kind = Supervision::Kind;
using Clock = std::chrono::steady_clock;

// The child's ends of its three streams, as raw descriptors for the forked code.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// A pipe as the launch makes it, or one whose ends both block, as where no way to make the
// tool's end non-blocking was allowed.
ChildPipe pipe_for(ChildSide side, PipeEnd::Blocking blocking) {
  if (blocking == PipeEnd::Blocking::No) return std::move(make_child_pipe(side)).value();
  PipeEnds ends = std::move(make_pipe(PipeFlags::Blocking)).value();
  if (side == ChildSide::Reads)
    return {PipeEnd(std::move(ends.write), blocking), std::move(ends.read)};
  return {PipeEnd(std::move(ends.read), blocking), std::move(ends.write)};
}

// Every test ends with its descriptors closed and its children reaped.
struct Supervise : testing::ProcessHygiene {
  // Forks a child that runs `body` on its stream ends and exits with what it returns; a raw
  // fork, since the code under test reaps the child itself. The child's ends stay open in the
  // test until `keep_child_ends` is reset, as a descendant of the child could keep them.
  LaunchedChild fork_child(const std::function<int(ChildStreams)>& body, bool with_input,
                           PipeEnd::Blocking blocking = PipeEnd::Blocking::No) {
    std::optional<ChildPipe> in;
    if (with_input) in = pipe_for(ChildSide::Reads, blocking);
    ChildPipe out = pipe_for(ChildSide::Writes, blocking);
    ChildPipe err = pipe_for(ChildSide::Writes, blocking);
    const ChildStreams streams{in ? in->child_end.get() : -1, out.child_end.get(),
                               err.child_end.get()};
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only its own ends: a copy of the tool's end of its input would hold its end of file off.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != streams.in && fd != streams.out && fd != streams.err) ::close(fd);
      }
      ::_exit(body(streams));
    }
    if (in) keep_child_ends.push_back(std::move(in->child_end));
    keep_child_ends.push_back(std::move(out.child_end));
    keep_child_ends.push_back(std::move(err.child_end));
    std::optional<PipeEnd> input;
    if (in) input = std::move(in->tool_end);
    return LaunchedChild{ProcessHandle::child(pid), std::move(input), std::move(out.tool_end),
                         std::move(err.tool_end)};
  }
  void TearDown() override {
    keep_child_ends.clear();
    ProcessHygiene::TearDown();
  }
  std::vector<UniqueFd> keep_child_ends;
};

std::string text_of(StreamCapture& capture) {
  EXPECT_TRUE(capture.whole());
  return std::string(capture.value().bytes());
}

bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// How the child ended, decoded where it was reaped.
TEST_F(Supervise, TellsHowTheChildEnded) {
  const struct {
    std::function<int(ChildStreams)> body;
    ChildEnd end;
  } cases[] = {
      {[](ChildStreams) { return 7; }, ChildEnd::exited(7)},
      {[](ChildStreams) { return ::raise(SIGKILL); }, ChildEnd::signalled(SIGKILL)},
  };
  for (const auto& c : cases) {
    LaunchedChild child = fork_child(c.body, false);
    const pid_t pid = child.process.pid();
    keep_child_ends.clear();
    const Supervision run = supervise(std::move(child), std::nullopt, Deadline::never());
    EXPECT_EQ(run.kind, Kind::Completed);
    EXPECT_EQ(run.end, c.end);
    EXPECT_TRUE(reaped(pid));
  }
}

// A stopped child has not ended: the limit ends it, and it is reaped.
TEST_F(Supervise, AStoppedChildRunsUntilTheLimitAndIsThenKilledAndReaped) {
  LaunchedChild child = fork_child([](ChildStreams) { return ::raise(SIGSTOP); }, false);
  const pid_t pid = child.process.pid();
  keep_child_ends.clear();
  const Supervision run = supervise(std::move(child), std::nullopt, Deadline::after(200ms));
  EXPECT_EQ(run.kind, Kind::TimedOut);
  EXPECT_TRUE(reaped(pid));
}

TEST_F(Supervise, AChildNoLongerWaitableIsAFailedWait) {
  LaunchedChild child = fork_child([](ChildStreams) { return 0; }, false);
  keep_child_ends.clear();
  ASSERT_EQ(waitpid_retrying(child.process.pid(), nullptr, 0), child.process.pid());
  const Supervision run = supervise(std::move(child), std::nullopt, Deadline::never());
  EXPECT_EQ(run.kind, Kind::WaitFailed);
  EXPECT_EQ(run.wait_error, OsError(ECHILD));
}

// Whether the tool's ends block or not, a child that neither reads nor ends holds the delivery
// no longer than the limit.
TEST_F(Supervise, DeliveryStopsAtTheLimitWhenTheChildDoesNotRead) {
  for (const PipeEnd::Blocking blocking : {PipeEnd::Blocking::No, PipeEnd::Blocking::Yes}) {
    LaunchedChild child = fork_child(
        [](ChildStreams) {
          ::pause();
          return 0;
        },
        true, blocking);
    const pid_t pid = child.process.pid();
    const std::string payload(1 << 20, 'x');
    const Supervision run = supervise(std::move(child), payload, Deadline::after(200ms));
    EXPECT_EQ(run.kind, Kind::TimedOut);
    EXPECT_TRUE(reaped(pid));
    keep_child_ends.clear();
  }
}

// The child's end ends the delivery and starts the grace, although its input and output are
// still held (here by the test, as a background descendant could hold them): the answer comes
// after the grace, with what was written before it.
TEST_F(Supervise, TheChildsEndEndsTheDeliveryAndItsStreamsGetTheGrace) {
  for (const PipeEnd::Blocking blocking : {PipeEnd::Blocking::No, PipeEnd::Blocking::Yes}) {
    LaunchedChild child = fork_child(
        [](ChildStreams streams) {
          (void)!::write(streams.out, "written", 7);
          return 0;
        },
        true, blocking);
    const auto started = Clock::now();
    Supervision run = supervise(std::move(child), std::string(1 << 20, 'x'), Deadline::after(60s));
    const auto took = Clock::now() - started;
    EXPECT_EQ(run.kind, Kind::Completed);
    EXPECT_EQ(run.end, ChildEnd::exited(0));
    EXPECT_EQ(text_of(run.out), "written");
    EXPECT_GE(took, DRAIN_GRACE);
    EXPECT_LT(took, 30s);
    keep_child_ends.clear();
  }
}

// One loop carries both directions: a child that writes more than a pipe holds to each stream
// before it reads its input, and one that reads all of its input before it writes, get every
// byte through, whether the tool's ends block or not.
TEST_F(Supervise, InputAndBothOutputsMoveTogether) {
  constexpr size_t kSize = 1 << 20;
  const std::string payload(kSize, 'p');
  const auto write_both = [](ChildStreams streams) {
    const std::string block(kSize, 'o');
    return write_all(streams.out, block).ok() && write_all(streams.err, block).ok() ? 0 : 1;
  };
  const auto read_input = [](ChildStreams streams) {
    const Partial<std::string> input = read_to_end(streams.in);
    return input.whole() && input.value().size() == kSize ? 0 : 2;
  };
  const struct {
    const char* name;
    bool writes_first;
  } orders[] = {{"writes first", true}, {"reads first", false}};
  for (const PipeEnd::Blocking blocking : {PipeEnd::Blocking::No, PipeEnd::Blocking::Yes}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(order.name) +
                   (blocking == PipeEnd::Blocking::Yes ? ", blocking" : ""));
      LaunchedChild child = fork_child(
          [&](ChildStreams streams) {
            if (order.writes_first) {
              const int wrote = write_both(streams);
              return wrote != 0 ? wrote : read_input(streams);
            }
            const int read = read_input(streams);
            return read != 0 ? read : write_both(streams);
          },
          true, blocking);
      // The test's copies of the child's ends go, so that the streams end with the child.
      keep_child_ends.clear();
      Supervision run = supervise(std::move(child), payload, Deadline::after(120s));
      EXPECT_EQ(run.kind, Kind::Completed);
      EXPECT_EQ(run.end, ChildEnd::exited(0));
      EXPECT_EQ(text_of(run.out).size(), kSize);
      EXPECT_EQ(text_of(run.err).size(), kSize);
    }
  }
}

}  // namespace
}  // namespace zelvan
