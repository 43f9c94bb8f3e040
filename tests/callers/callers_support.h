#pragma once
// What the tests of the files made for callers and packagers share: where the sources are, and
// running an interpreter that may not be installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {

inline const std::string kSourceDir = ZELVAN_SOURCE_DIR;

// The folder that holds the built tool, for a PATH under which it answers to its own name.
inline std::string tool_folder() {
  const std::string tool = tool_path();
  return tool.substr(0, tool.rfind('/'));
}

}  // namespace zelvan::testing

// Skips the test when an interpreter it needs is missing; CI installs all of them.
#define ZELVAN_REQUIRE_PROGRAM(variable, name, package)               \
  const std::string variable = ::zelvan::testing::find_program(name); \
  if (variable.empty()) GTEST_SKIP() << name << " is not installed (Debian: " << package << ")"
