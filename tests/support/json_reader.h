#pragma once

#include <map>
#include <optional>
#include <string>

namespace zelvan::testing {

// One member of a flat result document, as written: strings unescaped, everything else as its
// literal text ("true", "-1", "2.75").
struct JsonMember {
  bool is_string = false;
  std::string text;
};

// Reads a result line (one flat JSON object and its line feed) written by the tool. Returns
// nothing when the line is not exactly one compact object followed by "\n".
std::optional<std::map<std::string, JsonMember>> read_result_line(const std::string& line);

}  // namespace zelvan::testing
