#include "sys/process_stat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "e2e/kill_spawn_support.h"
#include "support/child_run.h"

namespace zelvan {
namespace {

// The fields after the name of a real stat line, with the state, thread count and start time as
// given.
std::string stat_line(const std::string& name, char state, const std::string& start_time,
                      const std::string& threads = "1") {
  return "4242 (" + name + ") " + state + " 1 4242 4242 0 -1 4194560 120 0 0 0 1 0 0 0 20 0 " +
         threads + " 0 " + start_time +
         " 2412544 192 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<ProcessStat> stat;

  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseProcessStat : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseProcessStat, FindsStateThreadsAndStartTimeAfterTheName) {
  EXPECT_EQ(parse_process_stat(GetParam().text), GetParam().stat);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseProcessStat,
    ::testing::Values(
        ParseCase{"sleeping", stat_line("sleep", 'S', "123456"), ProcessStat{'S', 123456, 1}},
        ParseCase{"zombie", stat_line("sh", 'Z', "7"), ProcessStat{'Z', 7, 1}},
        // A zombie leader whose process works on in its other threads.
        ParseCase{"zombie_leader", stat_line("sh", 'Z', "7", "3"), ProcessStat{'Z', 7, 3}},
        // A name may hold spaces, parentheses and digits: only the last ')' ends it.
        ParseCase{"name_like_fields", stat_line(") R 1 2 3 (x", 'T', "99"),
                  ProcessStat{'T', 99, 1}},
        ParseCase{"largest_start", stat_line("a", 'R', "18446744073709551615", "2300"),
                  ProcessStat{'R', 18446744073709551615u, 2300}},
        ParseCase{"start_too_large", stat_line("a", 'R', "18446744073709551616"), std::nullopt},
        ParseCase{"start_not_a_number", stat_line("a", 'R', "12x"), std::nullopt},
        ParseCase{"threads_not_a_number", stat_line("a", 'R', "12", "-1"), std::nullopt},
        ParseCase{"cut_before_start", "4242 (a) S 1 4242 4242 0 -1 4194560", std::nullopt},
        ParseCase{"no_name", "4242 S 1", std::nullopt}, ParseCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessStat, EndedStatesAreZombieAndDead) {
  for (const char state : {'Z', 'X', 'x'}) EXPECT_TRUE((ProcessStat{state, 1}).leader_ended());
  for (const char state : {'R', 'S', 'D', 'T', 't', 'I'})
    EXPECT_FALSE((ProcessStat{state, 1}).leader_ended());
}

// The process has ended when its leader has and no other thread is left (0 once the kernel has
// let go of the count, while the entry is being removed).
TEST(ProcessStat, TheProcessEndsWithItsLastThread) {
  EXPECT_TRUE((ProcessStat{'Z', 1, 1}).process_ended());
  EXPECT_TRUE((ProcessStat{'X', 1, 0}).process_ended());
  EXPECT_FALSE((ProcessStat{'Z', 1, 2}).process_ended());
  EXPECT_FALSE((ProcessStat{'S', 1, 1}).process_ended());
}

TEST(ReadProcessStat, TellsALiveProcessAZombieAndAFreedId) {
  ASSERT_TRUE(proc_shows_own_processes());
  const Expected<std::optional<ProcessStat>> own = read_process_stat(::getpid());
  ASSERT_TRUE(own.ok());
  ASSERT_TRUE(own.value().has_value());
  EXPECT_EQ(own.value()->state, 'R');

  const pid_t child = testing::fork_zombie();
  const Expected<std::optional<ProcessStat>> zombie = read_process_stat(child);
  ASSERT_TRUE(zombie.ok());
  ASSERT_TRUE(zombie.value().has_value());
  EXPECT_TRUE(zombie.value()->leader_ended());
  EXPECT_GE(zombie.value()->start_time, own.value()->start_time);

  testing::reap(child);
  const Expected<std::optional<ProcessStat>> freed = read_process_stat(child);
  ASSERT_TRUE(freed.ok());
  EXPECT_FALSE(freed.value().has_value());
}

// Waits (bounded, to catch a hang) until the leader of `pid` shows as ended.
bool leader_shows_ended(int directory) {
  for (int look = 0; look < 500; ++look) {
    const Expected<std::optional<ProcessStat>> stat = read_process_stat_at(directory);
    if (stat.ok() && stat.value() && stat.value()->leader_ended()) return true;
    ::usleep(10'000);
  }
  return false;
}

TEST(ProcessDirectory, TellsTheThreadGroupsEndAndNothingOnceReaped) {
  ASSERT_TRUE(proc_shows_own_processes());
  const pid_t child = testing::start_leader_exits();
  ASSERT_GT(child, 0);
  Expected<std::optional<UniqueFd>> directory = open_process_directory(child);
  ASSERT_TRUE(directory.ok());
  ASSERT_TRUE(directory.value().has_value());
  const int fd = directory.value()->get();
  ASSERT_TRUE(leader_shows_ended(fd));
  // The leader is a zombie, but its process works on.
  EXPECT_FALSE(read_process_stat_at(fd).value()->process_ended());

  ::kill(child, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(read_process_stat_at(fd).value()->process_ended());

  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Reaped: the directory finds nothing, whatever the id names by now.
  EXPECT_EQ(read_process_stat_at(fd).value(), std::nullopt);
  EXPECT_EQ(open_process_directory(child).value(), std::nullopt);
}

}  // namespace
}  // namespace zelvan
