// The way in: the README stays short and starts with the command that builds and runs the tool,
// and every link of the README and the pages under doc/ leads to a file, a folder or a heading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

const std::string kSourceDir = ZELVAN_SOURCE_DIR;
const std::string kReadme = kSourceDir + "/README.md";

// The lines of each fenced code block of a Markdown document, without the fences.
std::vector<std::vector<std::string>> code_blocks(const std::string& path) {
  std::vector<std::vector<std::string>> blocks;
  bool in_block = false;
  for (const std::string& line : lines_of(file_text(path))) {
    if (line.starts_with("```")) {
      in_block = !in_block;
      if (in_block) blocks.emplace_back();
    } else if (in_block) {
      blocks.back().push_back(line);
    }
  }
  return blocks;
}

TEST(Readme, IsShortAndOpensWithTheCommandThatBuildsAndRunsTheTool) {
  EXPECT_LE(file_text(kReadme).size(), 12u * 1024) << "the README is for first use";
  const auto blocks = code_blocks(kReadme);
  ASSERT_FALSE(blocks.empty());
  ASSERT_EQ(blocks.front().size(), 1u) << "one command";
  const std::string& command = blocks.front().front();
  EXPECT_TRUE(command.starts_with("cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build"))
      << command;
  EXPECT_TRUE(command.ends_with("&& ./build/src/zelvan-proc exec --cmd echo --arg hello"))
      << command;
}

TEST(Readme, NamesThePackageOfTheBuiltVersion) {
  const std::string package = "zelvan-proc_" + std::string(ZELVAN_VERSION) + "_amd64.deb";
  EXPECT_NE(file_text(kReadme).find("\napt install ./" + package + "\n"), std::string::npos)
      << "the README's install command names " << package;
}

// The anchor a heading gets: lower case, blanks as hyphens, punctuation other than hyphens and
// underscores left out ("## Late reaping in containers" gives "late-reaping-in-containers").
std::string anchor_of(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_')
      anchor += static_cast<char>(std::tolower(byte));
    else if (c == ' ')
      anchor += '-';
  }
  return anchor;
}

std::set<std::string> anchors_in(const std::string& path) {
  std::set<std::string> anchors;
  bool in_block = false;
  for (const std::string& line : lines_of(file_text(path))) {
    if (line.starts_with("```")) in_block = !in_block;
    if (in_block || !line.starts_with("#")) continue;
    anchors.insert(anchor_of(line.substr(line.find(' ') + 1)));
  }
  return anchors;
}

// What is wrong with the link `target` in the document at `from`, or "" when it resolves.
std::string broken(const std::filesystem::path& from, const std::string& target) {
  if (target.starts_with("http://") || target.starts_with("https://")) return "";
  const size_t hash = target.find('#');
  const std::string file = target.substr(0, hash);
  const std::filesystem::path resolved = file.empty() ? from : from.parent_path() / file;
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) return "no such file or folder";
  if (hash == std::string::npos) return "";
  if (!S_ISREG(info.st_mode) || resolved.extension() != ".md") return "an anchor in no Markdown";
  const std::string anchor = target.substr(hash + 1);
  return anchors_in(resolved).contains(anchor) ? "" : "no heading gives #" + anchor;
}

std::vector<std::filesystem::path> documents() {
  std::vector<std::filesystem::path> found = {kReadme};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSourceDir + "/doc"))
    if (entry.path().extension() == ".md") found.push_back(entry.path());
  return found;
}

TEST(DocumentLinks, EveryLinkOfTheReadmeAndTheDocPagesResolves) {
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  size_t links = 0;
  for (const std::filesystem::path& document : documents()) {
    const std::string text = file_text(document);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      ++links;
      const std::string fault = broken(document, target);
      EXPECT_EQ(fault, "") << document.string() << ": " << target;
    }
  }
  EXPECT_GT(links, 0u) << "no link found: the pattern no longer matches";
}

TEST(DocumentLinks, ABrokenLinkIsFound) {
  const std::filesystem::path guide = kSourceDir + "/doc/callers.md";
  EXPECT_EQ(broken(guide, "results.md"), "");
  EXPECT_EQ(broken(guide, "#large-captures"), "");
  EXPECT_EQ(broken(guide, "../README.md#set-up"), "");
  EXPECT_NE(broken(guide, "no-such-page.md"), "");
  EXPECT_NE(broken(guide, "results.md#no-such-heading"), "");
  EXPECT_NE(broken(guide, "examples/#anchor"), "");
}

}  // namespace
}  // namespace zelvan::testing
