#include "sys/wait_set.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sys/io.h"

namespace zelvan {
namespace {

using namespace std::chrono_literals;

PipeEnds pipe_or_fail() {
  Expected<PipeEnds> made = make_pipe();
  if (!made.ok()) ADD_FAILURE() << "pipe2 failed";
  return std::move(made).value();
}

TEST(WaitSet, TellsWhichDescriptorWokeIt) {
  PipeEnds quiet = pipe_or_fail();
  PipeEnds loud = pipe_or_fail();
  ASSERT_EQ(::write(loud.write.get(), "x", 1), 1);
  WaitSet wait;
  const size_t absent = wait.watch(std::optional<int>());
  const size_t first = wait.watch(quiet.read.get());
  const size_t second = wait.watch(loud.read.get());
  const Expected<Wake> woke = wait.wait(Deadline::after(20s));
  ASSERT_TRUE(woke.ok());
  EXPECT_EQ(woke.value(), Wake::Ready);
  EXPECT_FALSE(wait.ready(absent));
  EXPECT_FALSE(wait.ready(first));
  EXPECT_EQ(wait.events_seen(second), POLLIN);

  // A closed writer is a hang-up, reported whatever was asked for.
  loud.write.reset();
  WaitSet hang_up;
  const size_t slot = hang_up.watch(quiet.write.get(), 0);
  quiet.read.reset();
  ASSERT_EQ(hang_up.wait(Deadline::after(20s)), Wake::Ready);
  EXPECT_NE(hang_up.events_seen(slot) & POLLERR, 0);
}

TEST(WaitSet, EndsAtTheDeadlineOrTheCapWhicheverComesFirst) {
  PipeEnds quiet = pipe_or_fail();
  WaitSet wait;
  wait.watch(quiet.read.get());
  const Deadline soon = Deadline::after(30ms);
  EXPECT_EQ(wait.wait(soon), Wake::DeadlinePassed);
  EXPECT_TRUE(soon.passed());

  const Deadline later = Deadline::after(1h);
  EXPECT_EQ(wait.wait(later, 20ms), Wake::CapReached);
  EXPECT_FALSE(later.passed());
  // The deadline wins when both have come.
  EXPECT_EQ(wait.wait(Deadline::immediate(), 0ms), Wake::DeadlinePassed);
  EXPECT_EQ(wait_until(Deadline::after(10ms)), Wake::DeadlinePassed);
}

TEST(WaitSet, APassedDeadlineStillLooksAtTheDescriptorsOnce) {
  PipeEnds ready = pipe_or_fail();
  ASSERT_EQ(::write(ready.write.get(), "x", 1), 1);
  WaitSet wait;
  wait.watch(ready.read.get());
  EXPECT_EQ(wait.wait(Deadline::immediate()), Wake::Ready);
}

// Signals that interrupt the wait neither end it early nor stretch it: the time left is
// measured again on the clock.
TEST(WaitSet, WaitsThroughInterruptions) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
  });
  PipeEnds quiet = pipe_or_fail();
  WaitSet wait;
  wait.watch(quiet.read.get());
  const Instant start = Instant::now();
  const Expected<Wake> woke = wait.wait(Deadline::after(150ms));
  const Duration waited = Instant::now().since(start);
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(woke, Wake::DeadlinePassed);
  EXPECT_GE(waited, 150ms);
}

}  // namespace
}  // namespace zelvan
