// The start-up order (cmake/start_code_order.ld) names the tool's functions by their mangled
// names and its constants by their object files. The link matches each entry or silently
// nothing, so a renamed function or file would drop out of the order unseen and the start would
// slowly touch more pages; these tests name every entry that no longer matches, so that the
// order is made again.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

const std::string kOrder = ZELVAN_START_ORDER;
const std::string kSources = std::string(ZELVAN_SOURCE_DIR) + "/src";
constexpr const char* kRemake = "make the order again: bench/order_start_code.py";

// The section names of the order's entries: "*(.text.NAME)" gives ".text.NAME", and
// "*libzelvan_cli.a:definition.cpp.o(.rodata)" gives nothing (see object_entries).
std::vector<std::string> section_entries(const std::string& order) {
  std::vector<std::string> sections;
  static const std::regex entry(R"(^\s*\*\((\.[^)]+)\)\s*$)");
  std::smatch match;
  for (const std::string& line : lines_of(order))
    if (std::regex_match(line, match, entry)) sections.push_back(match[1].str());
  return sections;
}

// The symbol a section of one function or object is named after: ".text.startup.NAME" and
// ".rodata.NAME" give NAME.
std::string symbol_of_section(const std::string& section) {
  for (const std::string_view prefix :
       {".text.startup.", ".text.unlikely.", ".text.hot.", ".text.", ".rodata.",
        ".data.rel.ro.local.", ".data.rel.ro.", ".bss.", ".tbss.", ".tdata.", ".data."}) {
    if (section.starts_with(prefix)) return section.substr(prefix.size());
  }
  return "";
}

// The tool's own object files that the order names, as "cli/definition.cpp" (module folder and
// file name) from "*libzelvan_cli.a:definition.cpp.o(.rodata)".
struct ObjectEntry {
  std::string module;
  std::string source;
};
std::vector<ObjectEntry> object_entries(const std::string& order) {
  std::vector<ObjectEntry> objects;
  static const std::regex entry(R"(^\s*\*libzelvan_([a-z]+)\.a:([^:()]+)\.o\()");
  std::smatch match;
  for (const std::string& line : lines_of(order))
    if (std::regex_search(line, match, entry)) objects.push_back({match[1].str(), match[2].str()});
  return objects;
}

// The names in the symbol table of a 64-bit ELF file; empty when it has none.
std::set<std::string> symbol_names(const std::string& image) {
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, SELFMAG, ELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64)
    return names;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > image.size()) return names;
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (table.sh_offset + table.sh_size > image.size() ||
        strings.sh_offset + strings.sh_size > image.size())
      continue;
    for (size_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + table.sh_offset + at, sizeof symbol);
      if (symbol.st_name >= strings.sh_size) continue;
      names.insert(image.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

// "Release GNU 12.2.0 x86_64" from the order's "Made from: ..." line; empty when it has none.
std::string order_made_from(const std::string& order) {
  static const std::regex made(R"(Made from: (.+?)\.?\s*(\*/)?$)");
  std::smatch match;
  for (const std::string& line : lines_of(order))
    if (std::regex_search(line, match, made)) return match[1].str();
  return "";
}

TEST(StartCodeOrder, NamesOnlySourceFilesThatExist) {
  const std::vector<ObjectEntry> objects = object_entries(file_text(kOrder));
  EXPECT_FALSE(objects.empty()) << kOrder << " names no object file of the tool";
  for (const ObjectEntry& object : objects) {
    const std::filesystem::path module = kSources + "/" + object.module;
    bool found = false;
    if (std::filesystem::is_directory(module)) {
      for (const auto& file : std::filesystem::recursive_directory_iterator(module))
        found = found || file.path().filename() == object.source;
    }
    EXPECT_TRUE(found) << kOrder << " names " << object.source << " of src/" << object.module
                       << ", which is no longer there; " << kRemake;
  }
}

// The mangled names of functions (inlined or cloned differently by another compiler, another
// version, another target or build type) are checked against a build made as the order was.
TEST(StartCodeOrder, NamesOnlyFunctionsOfTheBuiltTool) {
  const std::string order = file_text(kOrder);
  if (!ZELVAN_START_ORDER_LINKED) GTEST_SKIP() << "this build does not link the order in";
  const std::string made_from = order_made_from(order);
  ASSERT_NE(made_from, "") << kOrder << " does not say what build it was made from; " << kRemake;
  if (made_from != ZELVAN_BUILD_PROFILE)
    GTEST_SKIP() << "the order was made from a " << made_from << " build, this is "
                 << ZELVAN_BUILD_PROFILE;
  const std::set<std::string> symbols = symbol_names(file_text(tool_path()));
  ASSERT_FALSE(symbols.empty()) << tool_path() << " has no symbol table";
  size_t own = 0;
  for (const std::string& section : section_entries(order)) {
    const std::string symbol = symbol_of_section(section);
    if (symbol.find("zelvan") == std::string::npos) continue;
    ++own;
    EXPECT_TRUE(symbols.contains(symbol))
        << kOrder << " lists " << section << ", which the built tool no longer has; " << kRemake;
  }
  EXPECT_GT(own, 0u) << kOrder << " lists no function of the tool";
}

}  // namespace
}  // namespace zelvan::testing
