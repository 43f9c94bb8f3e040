// exec under an address-space limit (`ulimit -v`): captured output, and the tool's own input, are
// either held whole or the run ends as an internal failure that says so. Never a cut or empty
// capture reported as the child's output, never a child killed by a broken pipe, never an abort.
#include <gtest/gtest.h>

#include <string>

#include "support/capped_run.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

constexpr size_t kMiB = 1024 * 1024;
const std::string kReplacement = "\xEF\xBF\xBD";

class CappedExec : public ProcessHygieneWithParam<CappedCase> {};

TEST_P(CappedExec, IsWholeOrAnInternalFailure) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit";
#endif
  EXPECT_EQ(run_capped_exec(GetParam()), "");
}

// A capture costs its own size whatever the bytes are: 16 MiB of ill-formed bytes fit in a
// 48 MB address space, though their text is three times as long, and so do two streams that
// each outgrow the reader's first room. Text beyond the limit, and an input beyond it, end as
// reported failures.
INSTANTIATE_TEST_SUITE_P(
    Limits, CappedExec,
    ::testing::Values(CappedCase{"IllFormedBytesFitAsTheirOwnSize",
                                 48'000'000,
                                 {"out-fill", "ff", std::to_string(16 * kMiB)},
                                 0,
                                 [] { return repeated(kReplacement, 16 * kMiB); },
                                 kOutOfMemoryOnStdout,
                                 true},
                      CappedCase{
                          "BothStreamsFit",
                          48'000'000,
                          {"out-bytes", std::to_string(kMiB), "err-bytes", std::to_string(kMiB)},
                          0,
                          [] { return alphabet_pattern(kMiB); },
                          kOutOfMemoryOnStdout,
                          true,
                          [] { return alphabet_pattern(kMiB); }},
                      CappedCase{"TextBeyondTheLimit",
                                 48'000'000,
                                 {"out-bytes", std::to_string(64 * kMiB), "mark", "MARK"},
                                 0,
                                 [] { return alphabet_pattern(64 * kMiB); },
                                 kOutOfMemoryOnStdout,
                                 false},
                      CappedCase{"IllFormedBytesBeyondTheLimit",
                                 48'000'000,
                                 {"out-fill", "80", std::to_string(64 * kMiB), "mark", "MARK"},
                                 0,
                                 [] { return repeated(kReplacement, 64 * kMiB); },
                                 kOutOfMemoryOnStdout,
                                 false},
                      CappedCase{"OwnInputBeyondTheLimit",
                                 48'000'000,
                                 {"count-stdin"},
                                 64 * kMiB,
                                 [] { return std::to_string(64 * kMiB); },
                                 kOutOfMemoryOnInput,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvan::testing
