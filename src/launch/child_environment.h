#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvan {

// A NUL-terminated array of "KEY=VALUE" strings, ready for execve or posix_spawnp.
class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(std::vector<std::string> entries);
  EnvironmentBlock(EnvironmentBlock&&) = default;
  EnvironmentBlock& operator=(EnvironmentBlock&&) = default;

  char* const* pointers() const { return pointers_.data(); }
  // The value of the first entry named `key`, as getenv would find it.
  std::optional<std::string> find(const std::string& key) const;

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// The tool's environment `block` reduced to one value per key (later entries win; entries
// under 2 bytes or without "=" at index 1 or later are skipped), with `overrides` applied,
// emitted in ascending key byte order.
EnvironmentBlock build_child_environment(char* const* block,
                                         const std::map<std::string, std::string>& overrides);

}  // namespace zelvan
