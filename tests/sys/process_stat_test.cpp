#include "sys/process_stat.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

namespace zelvan {
namespace {

// The fields after the name of a real stat line, with the state and start time as given.
std::string stat_line(const std::string& name, char state, const std::string& start_time) {
  return "4242 (" + name + ") " + state + " 1 4242 4242 0 -1 4194560 120 0 0 0 1 0 0 0 20 0 1 0 " +
         start_time + " 2412544 192 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<ProcessStat> stat;

  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseProcessStat : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseProcessStat, FindsStateAndStartTimeAfterTheName) {
  EXPECT_EQ(parse_process_stat(GetParam().text), GetParam().stat);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseProcessStat,
    ::testing::Values(
        ParseCase{"sleeping", stat_line("sleep", 'S', "123456"), ProcessStat{'S', 123456}},
        ParseCase{"zombie", stat_line("sh", 'Z', "7"), ProcessStat{'Z', 7}},
        // A name may hold spaces, parentheses and digits: only the last ')' ends it.
        ParseCase{"name_like_fields", stat_line(") R 1 2 3 (x", 'T', "99"), ProcessStat{'T', 99}},
        ParseCase{"largest_start", stat_line("a", 'R', "18446744073709551615"),
                  ProcessStat{'R', 18446744073709551615u}},
        ParseCase{"start_too_large", stat_line("a", 'R', "18446744073709551616"), std::nullopt},
        ParseCase{"start_not_a_number", stat_line("a", 'R', "12x"), std::nullopt},
        ParseCase{"cut_before_start", "4242 (a) S 1 4242 4242 0 -1 4194560", std::nullopt},
        ParseCase{"no_name", "4242 S 1", std::nullopt}, ParseCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessStat, EndedStatesAreZombieAndDead) {
  for (const char state : {'Z', 'X', 'x'}) EXPECT_TRUE((ProcessStat{state, 1}).leader_ended());
  for (const char state : {'R', 'S', 'D', 'T', 't', 'I'})
    EXPECT_FALSE((ProcessStat{state, 1}).leader_ended());
}

TEST(ReadProcessStat, TellsALiveProcessAZombieAndAFreedId) {
  ASSERT_TRUE(proc_shows_own_processes());
  const Expected<std::optional<ProcessStat>> own = read_process_stat(::getpid());
  ASSERT_TRUE(own.ok());
  ASSERT_TRUE(own.value().has_value());
  EXPECT_EQ(own.value()->state, 'R');

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  const Expected<std::optional<ProcessStat>> zombie = read_process_stat(child);
  ASSERT_TRUE(zombie.ok());
  ASSERT_TRUE(zombie.value().has_value());
  EXPECT_TRUE(zombie.value()->leader_ended());
  EXPECT_GE(zombie.value()->start_time, own.value()->start_time);

  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  const Expected<std::optional<ProcessStat>> freed = read_process_stat(child);
  ASSERT_TRUE(freed.ok());
  EXPECT_FALSE(freed.value().has_value());
}

}  // namespace
}  // namespace zelvan
