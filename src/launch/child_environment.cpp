#include "launch/child_environment.h"

#include <cstring>
#include <string_view>

namespace zelvan {

EnvironmentBlock::EnvironmentBlock(std::vector<std::string> entries)
    : entries_(std::move(entries)) {
  pointers_.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

std::optional<std::string> EnvironmentBlock::find(const std::string& key) const {
  for (const std::string& entry : entries_) {
    if (entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
        entry[key.size()] == '=') {
      return entry.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

namespace {

// A leading "=" belongs to the key, so the separator is searched from index 1.
void absorb_entry(std::string_view entry, std::map<std::string, std::string>& variables) {
  if (entry.size() < 2) return;
  const size_t separator = entry.find('=', 1);
  if (separator == std::string_view::npos) return;
  variables.insert_or_assign(std::string(entry.substr(0, separator)),
                             std::string(entry.substr(separator + 1)));
}

}  // namespace

EnvironmentBlock build_child_environment(char* const* block,
                                         const std::map<std::string, std::string>& overrides) {
  // std::map orders std::string keys like memcmp, which is the byte order the child must see.
  std::map<std::string, std::string> variables;
  for (char* const* entry = block; entry && *entry; ++entry) absorb_entry(*entry, variables);
  for (const auto& [key, value] : overrides) variables.insert_or_assign(key, value);

  std::vector<std::string> entries;
  entries.reserve(variables.size());
  for (const auto& [key, value] : variables) entries.push_back(key + "=" + value);
  return EnvironmentBlock(std::move(entries));
}

}  // namespace zelvan
