#pragma once

#include <string_view>

namespace zelvan {

// Receives rendered text piece by piece, so that large documents need no second copy.
class JsonSink {
 public:
  virtual void append(std::string_view text) = 0;

 protected:
  ~JsonSink() = default;
};

}  // namespace zelvan
