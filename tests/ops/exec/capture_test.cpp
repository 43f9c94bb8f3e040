#include "ops/exec/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "result/render.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "support/stepped_pipe.h"
#include "sys/io.h"

namespace zelvan {
namespace {

using namespace std::chrono_literals;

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

struct PipeFixture : testing::ProcessHygiene {
  void SetUp() override {
    ProcessHygiene::SetUp();
    // The pipe as the launch makes it for a child's output: the reader's end non-blocking.
    Expected<ChildPipe> made = make_child_pipe(ChildSide::Writes);
    ASSERT_TRUE(made.ok());
    ASSERT_FALSE(made.value().tool_end_blocks);
    pipe.read = std::move(made.value().tool_end);
    pipe.write = std::move(made.value().child_end);
    gone = std::make_unique<ChildEndNotice>();
    ASSERT_TRUE(gone->wake_fd().has_value());
  }
  void TearDown() override {
    pipe.read.reset();
    pipe.write.reset();
    gone.reset();
    ProcessHygiene::TearDown();
  }
  void announce_gone() { gone->announce(); }
  std::future<std::string> capture_async(std::chrono::nanoseconds grace,
                                         ReadMode mode = ReadMode::UntilEmpty) {
    return std::async(std::launch::async, [this, grace, mode] {
      StreamCapture capture = capture_stream(pipe.read.get(), mode, *gone, grace);
      EXPECT_TRUE(capture.whole());
      // The text as the document shows it, without the quotes of the literal.
      const std::string literal = render(JsonValue::stored_string(
          std::make_shared<const CapturedText>(std::move(capture).value())));
      return literal.substr(1, literal.size() - 2);
    });
  }
  PipeEnds pipe;
  std::unique_ptr<ChildEndNotice> gone;
};

TEST_F(PipeFixture, ReadsToEndOfStreamAndReplacesInvalidUtf8) {
  auto text = capture_async(1s);
  const std::string big = pattern(3 * 1024 * 1024);
  ASSERT_TRUE(write_all(pipe.write.get(), big + "a\xFF"
                                                "b")
                  .ok());
  pipe.write.reset();
  ASSERT_EQ(text.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(text.get() == big +
                                "a\xEF\xBF\xBD"
                                "b");
  // A big output has the pipe enlarged, to 1 MiB or the system's limit if that is lower.
  const long limit = std::stol(testing::file_text("/proc/sys/fs/pipe-max-size"));
  EXPECT_EQ(::fcntl(pipe.read.get(), F_GETPIPE_SZ), std::min(limit, 1024L * 1024));
}

// The first bytes of a stream wait in the reader's own room until the stream proves large;
// sizes around that room's 64 KiB, and a character split across its edge, come out whole.
TEST(CaptureStream, SizesAroundTheFirstBytesRoomComeOutWhole) {
  for (const size_t total :
       {size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}}) {
    Expected<PipeEnds> made = make_pipe(PipeFlags::NonBlocking);
    ASSERT_TRUE(made.ok());
    PipeEnds pipe = std::move(made).value();
    // A two-byte character straddles the 64 KiB edge where the stream is long enough.
    std::string expected = pattern(total);
    if (total > 65536) expected.replace(65535, 2, "\xC3\xA9");
    const ChildEndNotice never_given;
    auto captured = std::async(std::launch::async, [&pipe, &never_given] {
      return capture_stream(pipe.read.get(), ReadMode::UntilEmpty, never_given,
                            std::chrono::seconds(1));
    });
    ASSERT_TRUE(write_all(pipe.write.get(), expected).ok());
    pipe.write.reset();
    ASSERT_EQ(captured.wait_for(std::chrono::seconds(60)), std::future_status::ready) << total;
    StreamCapture capture = captured.get();
    EXPECT_TRUE(capture.whole());
    EXPECT_TRUE(capture.value().bytes() == expected) << total;
    EXPECT_EQ(capture.value().well_formed_prefix(), total) << total;
  }
}

TEST_F(PipeFixture, SequencesSplitAcrossReadsStayWholeAndACutOffEndIsReplaced) {
  auto text = capture_async(1s);
  // Each piece is taken by the reader before the next is written: a read of its own.
  for (const std::string piece : {"caf\xC3", "\xA9 \xE2\x82", "\xAC ", "\xF0\x9F"})
    ASSERT_TRUE(testing::write_step(pipe.write.get(), pipe.read.get(), piece));
  pipe.write.reset();
  ASSERT_EQ(text.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(text.get(), "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD");
}

TEST_F(PipeFixture, KeepsReadingDuringTheGraceUntilTheStreamEnds) {
  // The child is gone before the reader starts, so the grace runs from the reader's first wait
  // on; both pieces come during it, the second after the reader has taken the first.
  announce_gone();
  auto text = capture_async(30s);
  ASSERT_TRUE(testing::write_step(pipe.write.get(), pipe.read.get(), "before "));
  ASSERT_TRUE(write_all(pipe.write.get(), "during").ok());
  pipe.write.reset();
  ASSERT_EQ(text.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(text.get(), "before during");
}

TEST_F(PipeFixture, AStreamLeftOpenEndsAfterTheGraceWithWhatWasWritten) {
  // The test keeps the write end open, as a background descendant of the child would.
  auto text = capture_async(100ms);
  ASSERT_TRUE(write_all(pipe.write.get(), "written before the end").ok());
  announce_gone();
  ASSERT_EQ(text.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(text.get(), "written before the end");
  // A small output leaves the pipe as it was made.
  EXPECT_EQ(::fcntl(pipe.read.get(), F_GETPIPE_SZ), 64 * 1024);
}

// Where the reader's end could not be made non-blocking, it is read once per readiness: a
// large stream still comes whole, and one left open by a descendant still ends after the grace
// instead of blocking the reader in a read.
TEST_F(PipeFixture, ABlockingEndIsReadOncePerReadinessAndStillEndsAfterTheGrace) {
  Expected<PipeEnds> made = make_pipe(PipeFlags::Blocking);
  ASSERT_TRUE(made.ok());
  pipe = std::move(made).value();
  auto text = capture_async(100ms, ReadMode::OncePerReadiness);
  const std::string big = pattern(1024 * 1024);
  ASSERT_TRUE(write_all(pipe.write.get(), big).ok());
  ASSERT_TRUE(testing::write_step(pipe.write.get(), pipe.read.get(), " and the last piece"));
  announce_gone();
  ASSERT_EQ(text.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(text.get() == big + " and the last piece");
}

// Where no pipe could be had for the notice, the reader looks at it every poll interval: the
// grace starts all the same.
TEST_F(PipeFixture, TheGraceStartsAlsoWhenTheNoticeHasNoDescriptor) {
  gone = std::make_unique<ChildEndNotice>(ChildEndNotice::Wakes::ByLooking);
  ASSERT_FALSE(gone->wake_fd().has_value());
  auto text = capture_async(100ms);
  ASSERT_TRUE(write_all(pipe.write.get(), "written before the end").ok());
  announce_gone();
  ASSERT_EQ(text.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(text.get(), "written before the end");
}

}  // namespace
}  // namespace zelvan
