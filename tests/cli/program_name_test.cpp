// The program name in usage lines comes from argument 0 when that ends in a usable file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace zelvan {
namespace {

// Parses `status` without its required `--pid` under a range of argument 0 values, so that each
// parse ends in a usage error whose whole text, program name included, can be compared.
TEST(ProgramName, TakenFromArgumentZero) {
  struct Case {
    std::string argument0;
    std::string name;
  };
  // A trailing slash or "/." is dropped before the last component is taken, so "bin/zp/." gives
  // "zp". Where no name is left, as with "..", "/" or "", or its bytes are not valid UTF-8, as
  // with \xff, the expected name is the fixed "zelvan-proc".
  const Case cases[] = {
      {"zelvan-proc", "zelvan-proc"},
      {"/usr/local/bin/zelvan-proc", "zelvan-proc"},
      {"./zp", "zp"},
      {"bin/zp/", "zp"},
      {"bin/zp/.", "zp"},
      {"a b/z p", "z p"},
      {"..", "zelvan-proc"},
      {"bin/..", "zelvan-proc"},
      {"/", "zelvan-proc"},
      {".", "zelvan-proc"},
      {"", "zelvan-proc"},
      {"/bin/z\xff", "zelvan-proc"},
      {"/bin/\xc3\xa9", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument0);
    const ParseResult result =
        parse_command_line({c.argument0, "status"}, [](int) { return false; });
    EXPECT_EQ(std::get<UsageOutcome>(result).text,
              "error: the following required arguments were not provided:\n  --pid <PID>\n\n"
              "Usage: " +
                  c.name +
                  " status --pid <PID>\n\n"
                  "For more information, try '--help'.\n");
  }
}

}  // namespace
}  // namespace zelvan
