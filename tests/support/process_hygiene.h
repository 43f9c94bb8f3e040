#pragma once

// What every test that starts processes must leave behind: nothing. Each descriptor it opened
// is closed again and each child it started has been reaped.

#include <gtest/gtest.h>

#include <vector>

namespace zelvan::testing {

// Fails the running test when a descriptor open now was not open in `descriptors_before`
// (or one of those is gone), or when a child of this process is still unreaped.
void expect_nothing_left_behind(const std::vector<int>& descriptors_before);

// The fixture of every test that starts processes: the check above runs when the test ends.
// A fixture that cleans up after a test does so in its TearDown before calling this one.
class ProcessHygiene : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::vector<int> descriptors_before_;
};

// The same for parameterised tests.
template <typename Param>
class ProcessHygieneWithParam : public ProcessHygiene,
                                public ::testing::WithParamInterface<Param> {};

}  // namespace zelvan::testing
