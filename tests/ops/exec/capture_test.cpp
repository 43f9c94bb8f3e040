#include "ops/exec/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string_view>

#include "result/render.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "sys/io.h"

namespace zelvan {
namespace {

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(CaptureBuffer, KeepsEveryByteInOrderAcrossPieces) {
  for (const size_t total : {size_t{0}, size_t{5}, size_t{65536}, size_t{65537}, size_t{9000001}}) {
    const std::string expected = pattern(total);
    CaptureBuffer buffer;
    size_t done = 0;
    for (size_t step = 1; done < total; step = step * 3 + 1) {
      const Expected<std::span<char>> spare = buffer.spare();
      ASSERT_TRUE(spare.ok());
      const std::span<char> space = spare.value();
      const size_t n = std::min({step, space.size(), total - done});
      std::copy_n(expected.data() + done, n, space.data());
      buffer.commit(n);
      done += n;
    }
    EXPECT_EQ(buffer.size(), total);
    EXPECT_TRUE(buffer.view() == expected) << total;
    const MappedBuffer taken = buffer.take();
    EXPECT_TRUE(taken.view() == expected) << total;
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.take().view(), "");
  }
}

// A pipe as the launch makes it for a child's output, its tool's end in a collector, and the
// child's end kept by the test, which writes as the child would.
struct CollectedPipe : testing::ProcessHygiene {
  void SetUp() override {
    ProcessHygiene::SetUp();
    Expected<ChildPipe> made = make_child_pipe(ChildSide::Writes);
    ASSERT_TRUE(made.ok());
    ASSERT_FALSE(made.value().tool_end.blocks());
    child_end = std::move(made.value().child_end);
    collector.emplace(std::move(made.value().tool_end));
  }
  void TearDown() override {
    collector.reset();
    child_end.reset();
    ProcessHygiene::TearDown();
  }
  // Writes `bytes` in pieces that fit the pipe, each taken by the collector before the next.
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, 16 * 1024);
      ASSERT_TRUE(write_all(child_end.get(), piece).ok());
      collector->read_available();
      bytes.remove_prefix(piece.size());
    }
  }
  // Ends the stream and gives the text as the document shows it, without the quotes.
  std::string end_and_render() {
    child_end.reset();
    collector->read_available();
    EXPECT_FALSE(collector->open());
    StreamCapture capture = collector->finish();
    EXPECT_TRUE(capture.whole());
    const std::string literal = render(
        JsonValue::stored_string(std::make_shared<const CapturedText>(std::move(capture).value())));
    return literal.substr(1, literal.size() - 2);
  }
  UniqueFd child_end;
  std::optional<StreamCollector> collector;
};

TEST_F(CollectedPipe, ReadsToEndOfStreamAndReplacesInvalidUtf8) {
  const std::string big = pattern(3 * 1024 * 1024);
  feed(big +
       "a\xFF"
       "b");
  // A big output has the pipe enlarged, to 1 MiB or the system's limit if that is lower.
  const long limit = std::stol(testing::file_text("/proc/sys/fs/pipe-max-size"));
  EXPECT_EQ(::fcntl(collector->fd(), F_GETPIPE_SZ), std::min(limit, 1024L * 1024));
  EXPECT_TRUE(end_and_render() == big +
                                      "a\xEF\xBF\xBD"
                                      "b");
}

// The first bytes of a stream wait in the collector's own room until the stream proves large;
// sizes around that room's 64 KiB, and a character split across its edge, come out whole.
TEST(StreamCollector, SizesAroundTheFirstBytesRoomComeOutWhole) {
  for (const size_t total :
       {size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}}) {
    Expected<PipeEnds> made = make_pipe(PipeFlags::NonBlocking);
    ASSERT_TRUE(made.ok());
    PipeEnds pipe = std::move(made).value();
    // A two-byte character straddles the 64 KiB edge where the stream is long enough.
    std::string expected = pattern(total);
    if (total > 65536) expected.replace(65535, 2, "\xC3\xA9");
    StreamCollector collector(PipeEnd(std::move(pipe.read), PipeEnd::Blocking::No));
    for (size_t done = 0; done < total;) {
      const size_t n = std::min<size_t>(total - done, 40000);
      ASSERT_TRUE(write_all(pipe.write.get(), std::string_view(expected).substr(done, n)).ok());
      collector.read_available();
      done += n;
    }
    pipe.write.reset();
    collector.read_available();
    StreamCapture capture = collector.finish();
    EXPECT_TRUE(capture.whole());
    EXPECT_TRUE(capture.value().bytes() == expected) << total;
    EXPECT_EQ(capture.value().well_formed_prefix(), total) << total;
  }
}

TEST_F(CollectedPipe, SequencesSplitAcrossReadsStayWholeAndACutOffEndIsReplaced) {
  // Each piece is taken by the collector before the next is written: a read of its own.
  for (const std::string piece : {"caf\xC3", "\xA9 \xE2\x82", "\xAC ", "\xF0\x9F"}) feed(piece);
  EXPECT_EQ(end_and_render(), "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD");
}

// Where the tool's end could not be made non-blocking, it is read once per readiness noted and
// never otherwise, so that no read waits for a writer; at the end, what the pipe holds is read
// without a readiness.
TEST(StreamCollector, ABlockingEndIsReadOncePerReadinessNoted) {
  Expected<PipeEnds> made = make_pipe(PipeFlags::Blocking);
  ASSERT_TRUE(made.ok());
  PipeEnds pipe = std::move(made).value();
  StreamCollector collector(PipeEnd(std::move(pipe.read), PipeEnd::Blocking::Yes));
  // Nothing written and nothing noted: a read here would block for ever.
  collector.read_available();
  ASSERT_TRUE(write_all(pipe.write.get(), "first").ok());
  collector.read_available();
  collector.note_ready(true);
  collector.read_available();
  ASSERT_TRUE(write_all(pipe.write.get(), " and held").ok());
  collector.read_available();
  // The write end stays open, as a descendant of the child could keep it.
  collector.read_held_and_close();
  EXPECT_FALSE(collector.open());
  StreamCapture capture = collector.finish();
  EXPECT_TRUE(capture.whole());
  EXPECT_EQ(capture.value().bytes(), "first and held");
}

}  // namespace
}  // namespace zelvan
