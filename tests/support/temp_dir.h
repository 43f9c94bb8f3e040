#pragma once

#include <string>
#include <string_view>

namespace zelvan::testing {

// A directory of the test's own under /tmp, removed with everything in it when the object goes,
// however the test ends. Throws std::runtime_error when no directory can be made, which fails
// the running test.
class TempDir {
 public:
  explicit TempDir(std::string_view name = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace zelvan::testing
