// The child's environment built from the tool's block and the request's overrides, checked
// without a child: which entry of a key survives, in which order, and that every entry is
// handed on from where it lies rather than copied.
#include "launch/child_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "launch/launch.h"

namespace zelvan {
namespace {

std::vector<std::string> entries_of(const EnvironmentBlock& block) {
  std::vector<std::string> entries;
  for (char* const* entry = block.pointers(); *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

// "{prefix}{number}={value}", built by appending (gcc 12 warns wrongly on chained "+").
std::string entry(char prefix, int number, const std::string& value) {
  std::string text(1, prefix);
  text.append(std::to_string(number)).append("=").append(value);
  return text;
}

// A block of the tool's environment as environ holds it: NUL-terminated pointers.
struct ToolBlock {
  explicit ToolBlock(std::vector<std::string> entries) : entries(std::move(entries)) {
    for (std::string& entry : this->entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> entries;
  std::vector<char*> pointers;
};

TEST(ChildEnvironment, LastOfEachKeyWinsAmongManyInterleavedDuplicates) {
  // 20,000 overrides over 1,000 keys, each key's occurrences far apart, over a tool block
  // that holds some of the same keys twice.
  std::vector<std::string> tool_entries;
  for (int i = 0; i < 400; ++i) tool_entries.push_back(entry('K', 1000 + i, "tool"));
  for (int i = 0; i < 400; ++i) tool_entries.push_back(entry('T', i, "first"));
  for (int i = 0; i < 400; ++i) tool_entries.push_back(entry('T', i, "second"));
  ToolBlock tool(tool_entries);
  LaunchRequest request("true");
  std::vector<std::string> overrides;
  for (int i = 0; i < 20000; ++i)
    overrides.push_back(entry('K', 1000 + (i * 7) % 1000, std::to_string(i)));
  request.add_env_entries(overrides);

  const std::vector<std::string> built =
      entries_of(build_child_environment(tool.pointers.data(), request.env_overrides()));

  std::vector<std::string> expected;
  for (int k = 0; k < 1000; ++k) {
    int last = -1;
    for (int i = 0; i < 20000; ++i)
      if ((i * 7) % 1000 == k) last = i;
    expected.push_back(entry('K', 1000 + k, std::to_string(last)));
  }
  for (int i = 0; i < 400; ++i) expected.push_back(entry('T', i, "second"));
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  });
  EXPECT_EQ(built, expected);
}

TEST(ChildEnvironment, EntriesAreHandedOnWhereTheyLie) {
  ToolBlock tool({"B=tool", "A=tool"});
  LaunchRequest request("true");
  request.add_env_entries({"C=override"});
  const EnvironmentBlock built =
      build_child_environment(tool.pointers.data(), request.env_overrides());
  ASSERT_EQ(entries_of(built), (std::vector<std::string>{"A=tool", "B=tool", "C=override"}));
  EXPECT_EQ(built.pointers()[0], tool.pointers[1]);
  EXPECT_EQ(built.pointers()[1], tool.pointers[0]);
  EXPECT_EQ(built.pointers()[2], request.env_overrides().front().data());
}

TEST(ChildEnvironment, OverridesGivenAsKeyAndValue) {
  ToolBlock tool({"PATH=/bin", "=x=1"});
  LaunchRequest request("true");
  EXPECT_FALSE(request.path_overridden());
  request.add_env_entries({"=x=2"});
  request.add_env_entries({"PATHX=1", "PATH", "path=2"});
  EXPECT_FALSE(request.path_overridden());
  request.add_env_override("PATH", "/opt/x");
  EXPECT_TRUE(request.path_overridden());
  const EnvironmentBlock built =
      build_child_environment(tool.pointers.data(), request.env_overrides());
  // The empty key and the inherited key "=x" are different keys, though both entries read
  // "=x=...".
  EXPECT_EQ(entries_of(built),
            (std::vector<std::string>{"=x=2", "=x=1", "PATH=/opt/x", "PATHX=1", "path=2"}));
  EXPECT_EQ(built.find("PATH"), "/opt/x");
  EXPECT_EQ(built.find("PAT"), std::nullopt);
}

TEST(ChildEnvironment, KeysInUnsignedByteOrderWhateverTheirSharedPrefix) {
  // Keys that differ before, at and after word boundaries, by high bytes, or only in length;
  // once as they are, once all behind one long prefix (the key equal to it included), half of
  // them inherited and half given, some in both.
  for (const std::string family : {"", "FAMILY_PREFIX_"}) {
    SCOPED_TRACE(family);
    std::vector<std::string> keys;
    for (const std::string prefix : {"", "SEVENXX", "EIGHT_XX", "SIXTEEN_BYTES_XX", "NINE_XXXX"})
      for (const std::string tail : {"", "a", "A", "\x80", "\xff",
                                     "\xff"
                                     "a",
                                     "a\xff", "aa", "z"})
        if (!(family + prefix + tail).empty()) keys.push_back(family + prefix + tail);
    std::vector<std::string> tool_entries;
    std::vector<std::string> overrides;
    // In an order that is no order at all.
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string& key = keys[(i * 17) % keys.size()];
      if (i % 5 == 0) tool_entries.push_back(key + "=old");
      (i % 2 ? tool_entries : overrides).push_back(key + "=" + std::to_string(i));
    }
    ToolBlock tool(tool_entries);
    const std::vector<std::string_view> views(overrides.begin(), overrides.end());
    const std::vector<std::string> built =
        entries_of(build_child_environment(tool.pointers.data(), views));

    std::vector<std::string> built_keys;
    for (const std::string& entry : built) {
      built_keys.push_back(entry.substr(0, entry.find('=')));
      EXPECT_FALSE(entry.ends_with("=old")) << entry;
    }
    std::sort(keys.begin(), keys.end());  // std::string compares bytes as unsigned
    EXPECT_EQ(built_keys, keys);
  }
}

// The rule the block is built by, written as plainly as it reads: one value per key, the tool's
// entries first (skipping entries under 2 bytes or without "=" at index 1 or later), then the
// overrides (entries without "=" skipped), the last of a key winning, in key byte order.
std::vector<std::string> by_the_rule(const std::vector<std::string>& tool,
                                     const std::vector<std::string>& given) {
  std::map<std::string, std::string> values;
  for (const std::string& entry : tool) {
    const size_t separator = entry.size() < 2 ? std::string::npos : entry.find('=', 1);
    if (separator != std::string::npos) values[entry.substr(0, separator)] = entry;
  }
  for (const std::string& entry : given) {
    const size_t separator = entry.find('=');
    if (separator != std::string::npos) values[entry.substr(0, separator)] = entry;
  }
  std::vector<std::string> entries;
  for (const auto& [key, entry] : values) entries.push_back(entry);
  return entries;
}

struct EnvironmentCase {
  const char* name;
  std::vector<std::string> tool;
  std::vector<std::string> given;
};

std::vector<EnvironmentCase> environment_cases() {
  std::vector<EnvironmentCase> cases = {
      {"overrides_of_inherited_names",
       {"HOME=/root", "PATH=/bin", "LANG=C"},
       {"PATH=/opt/x", "LANG=", "NEW=1"}},
      {"repeated_names", {"A=1", "B=1", "A=2"}, {"B=2", "C=1", "B=3", "C=2", "A=3", "C=3"}},
      {"names_without_equals",
       {"NOEQ", "X", "", "=", "==", "=a", "OK=1"},
       {"PATH", "", "K", "OK", "L=1"}},
      {"empty_names_and_values", {"=x=1", "E=", "=="}, {"=", "=y", "E=", "F=", "=x=2"}},
      {"bytes_that_are_not_text",
       {"\xff\xfe=\x80", "K\xc3=\xc3\x28", "Z=\xed\xa0\x80"},
       {"K\xc3=v", "\x80=\xff", "Z=\xf4\x90\x80\x80", "\xff\xfe=new"}},
      {"values_with_equals", {"C=a=b"}, {"D==", "C=x=y=z"}},
  };
  EnvironmentCase many{"ten_thousand_entries", {}, {}};
  for (int i = 0; i < 40; ++i) many.tool.push_back(entry('V', 9990 + i, "tool"));
  many.tool.push_back("PATH=/bin");
  for (int i = 0; i < 10000; ++i) many.given.push_back(entry('V', 9999 - i, std::to_string(i)));
  many.given.push_back("PATH=/usr/bin");
  cases.push_back(std::move(many));
  // Keys of every byte but "=" and NUL, of many lengths, some equal in their first eight bytes
  // and more, in no order, some given twice and some inherited: enough to be sorted by bytes
  // rather than by comparison.
  EnvironmentCase mixed{"keys_of_every_byte_and_length", {}, {}};
  for (int i = 0; i < 3000; ++i) {
    const int pick = (i * 7919) % 3000;
    std::string key(1, static_cast<char>(1 + pick % 255));
    if (key == "=") key = "k";
    key.append(static_cast<size_t>(pick % 13), static_cast<char>(0x80 + pick % 3));
    if (pick % 4 == 0) key += static_cast<char>(0xC0 + pick % 50);
    const std::string value = std::to_string(i);
    (i % 3 == 0 ? mixed.tool : mixed.given).push_back(key + "=" + value);
    if (i % 11 == 0) mixed.given.push_back(key + "=again" + value);
  }
  cases.push_back(std::move(mixed));
  return cases;
}

class ChildEnvironmentCases : public ::testing::TestWithParam<EnvironmentCase> {};

// Byte for byte what the rule gives, and every entry the very one that was handed in.
TEST_P(ChildEnvironmentCases, EntriesAreThoseOfTheRule) {
  const EnvironmentCase& c = GetParam();
  ToolBlock tool(c.tool);
  LaunchRequest request("true");
  std::vector<std::string_view> given(c.given.begin(), c.given.end());
  request.add_env_words(given);
  const EnvironmentBlock built =
      build_child_environment(tool.pointers.data(), request.env_overrides());
  EXPECT_EQ(entries_of(built), by_the_rule(c.tool, c.given));
  for (char* const* entry = built.pointers(); *entry; ++entry) {
    const bool from_tool =
        std::find(tool.pointers.begin(), tool.pointers.end(), *entry) != tool.pointers.end();
    const bool from_given = std::any_of(given.begin(), given.end(),
                                        [&](std::string_view g) { return g.data() == *entry; });
    EXPECT_TRUE(from_tool || from_given) << *entry;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildEnvironmentCases, ::testing::ValuesIn(environment_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchRequest, ArgumentVectorPointsIntoTheRequest) {
  LaunchRequest request("prog");
  request.add_argument("first");
  const std::string long_argument(100, 'a');
  request.add_arguments({"", "-x", long_argument});
  const std::vector<char*> argv = request.argument_vector();
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[0], request.program().data());
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(argv[i + 1], request.arguments()[i].data());
  EXPECT_EQ(request.arguments(), (std::vector<std::string_view>{"first", "", "-x", long_argument}));
  EXPECT_EQ(argv[5], nullptr);
}

}  // namespace
}  // namespace zelvan
