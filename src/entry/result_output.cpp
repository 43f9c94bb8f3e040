#include "entry/result_output.h"

#include <unistd.h>

#include <string_view>

#include "result/render.h"
#include "sys/buffered_text.h"
#include "sys/internal_failure.h"
#include "sys/io.h"

namespace zelvan {
namespace {

// Writes to a descriptor until the first error, which it keeps; nothing is written after one.
class DescriptorWriter {
 public:
  explicit DescriptorWriter(int fd) : fd_(fd) {}
  void operator()(std::string_view text) {
    if (written_.ok()) written_ = write_all(fd_, text);
  }
  const Expected<void>& written() const { return written_; }

 private:
  int fd_;
  Expected<void> written_;
};

// Buffers small pieces and passes large ones straight to the descriptor, so a document holding
// hundreds of MiB of captured text is never copied into a second buffer. The buffer is small:
// a small document fits it whole without reaching a new page of the stack, and a long string
// arrives in pieces larger than it.
class DescriptorSink final : public JsonSink {
 public:
  explicit DescriptorSink(int fd) : text_(DescriptorWriter(fd)) {}

  void append(std::string_view text) override { text_.append(text); }
  void flush() { text_.flush(); }

  // Success, or the first write error; nothing is written after one.
  const Expected<void>& written() const { return text_.output().written(); }

 private:
  BufferedText<4 * 1024, DescriptorWriter> text_;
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
