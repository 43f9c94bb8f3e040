#include "entry/result_output.h"

#include <unistd.h>

#include <cstring>

#include "result/render.h"
#include "sys/internal_failure.h"
#include "sys/io.h"

namespace zelvan {
namespace {

// Buffers small pieces and passes large ones straight to the descriptor, so a document holding
// hundreds of MiB of captured text is never copied into a second buffer. The buffer is small:
// a small document fits it whole without reaching a new page of the stack, and a long string
// arrives in pieces larger than it.
class DescriptorSink final : public JsonSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}

  void append(std::string_view text) override {
    if (!written_.ok()) return;
    if (used_ + text.size() <= sizeof buffer_) {
      std::memcpy(buffer_ + used_, text.data(), text.size());
      used_ += text.size();
      return;
    }
    flush();
    if (text.size() < sizeof buffer_) {
      std::memcpy(buffer_, text.data(), text.size());
      used_ = text.size();
    } else if (written_.ok()) {
      written_ = write_all(fd_, text);
    }
  }

  void flush() {
    if (used_ > 0 && written_.ok()) written_ = write_all(fd_, std::string_view(buffer_, used_));
    used_ = 0;
  }

  // Success, or the first write error; nothing is written after one.
  const Expected<void>& written() const { return written_; }

 private:
  int fd_;
  char buffer_[4 * 1024];
  size_t used_ = 0;
  Expected<void> written_;
};

}  // namespace

void write_result_line(const ResultObject& result) {
  DescriptorSink sink(STDOUT_FILENO);
  render(result, sink);
  sink.append("\n");
  sink.flush();
  // A write refused by the surroundings (a full disk, a closed pipe, a file-size limit) is
  // not a bug of the tool, and the report does not call it one.
  if (!sink.written().ok())
    raise_environment_failure(failure_text("failed printing to stdout", sink.written().error()));
}

}  // namespace zelvan
