#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sys/deadline.h"

namespace zelvan {

// A time limit with nanosecond resolution.
struct LimitDuration {
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;

  bool operator==(const LimitDuration&) const = default;
};

// The limit that `timeout` seconds stand for, to the nearest nanosecond. A negative or NaN value
// acts as zero (the limit is over at once); +infinity and 2^64 seconds or more mean no limit
// (nullopt).
std::optional<LimitDuration> limit_duration(double timeout);

// The deadline that a limit of `timeout` seconds, starting now, ends at; never for no limit.
Deadline limit_deadline(double timeout);

// `timeout` as the time-out message shows it: the shortest decimal that reads back as the same
// number, in plain notation, without a fractional part when whole ("300", "2.5", "0.0000001",
// "-5"); "NaN", "inf" and "-inf" for the values that are not numbers.
std::string limit_text(double timeout);

}  // namespace zelvan
