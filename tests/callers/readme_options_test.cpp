// The README's table of operations: one row per subcommand, listing the subcommand's options
// and defaults as the command definition table has them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "callers/callers_support.h"
#include "cli/definition.h"

namespace zelvan::testing {
namespace {

// The cells of a Markdown table row, trimmed ("| a | b |" gives "a" and "b").
std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  size_t start = 1;
  for (size_t bar = row.find(" | ", start); bar != std::string::npos;
       bar = row.find(" | ", start)) {
    cells.push_back(row.substr(start + 1, bar - start - 1));
    start = bar + 2;
  }
  cells.push_back(row.substr(start + 1, row.size() - start - 3));
  return cells;
}

// The rows of the README's operations table, by subcommand (the first cell, "`exec`").
std::map<std::string, std::vector<std::string>> operation_rows() {
  std::map<std::string, std::vector<std::string>> rows;
  bool in_section = false;
  for (const std::string& line : lines_of(file_text(kSourceDir + "/README.md"))) {
    if (line.starts_with("## ")) in_section = line == "## Operations";
    if (!in_section || !line.starts_with("| `")) continue;
    std::vector<std::string> cells = cells_of(line);
    const std::string name = cells.front().substr(1, cells.front().size() - 2);
    rows[name] = cells;
  }
  return rows;
}

// The options cell a subcommand's row must have: its options in definition order, help left
// out (every subcommand has it).
std::string options_cell(const CommandSpec& subcommand) {
  std::string cell;
  for (const OptionSpec& option : subcommand.options) {
    if (option.is_help()) continue;
    cell.append(cell.empty() ? "`--" : " --").append(option.name);
  }
  return cell + "`";
}

TEST(ReadmeOperations, ListTheOptionsAndDefaultsOfTheCommandTable) {
  const std::map<std::string, std::vector<std::string>> rows = operation_rows();
  size_t operations = 0;
  for (const CommandSpec& subcommand : subcommands()) {
    if (subcommand.options.empty()) continue;  // `help`
    ++operations;
    const std::string name(subcommand.name);
    SCOPED_TRACE(name);
    const auto row = rows.find(name);
    ASSERT_NE(row, rows.end()) << "no row in the README's operations table";
    ASSERT_EQ(row->second.size(), 3u) << "subcommand, what it does, options";
    EXPECT_EQ(row->second[2], options_cell(subcommand));
    for (const OptionSpec& option : subcommand.options) {
      if (option.default_text.empty()) continue;
      std::string stated = "(";
      stated.append(option.default_text).append(" s by default)");
      EXPECT_NE(row->second[1].find(stated), std::string::npos)
          << "--" << option.name << " defaults to " << option.default_text << ": "
          << row->second[1];
    }
  }
  EXPECT_EQ(rows.size(), operations) << "a row names no subcommand of the table";
}

}  // namespace
}  // namespace zelvan::testing
