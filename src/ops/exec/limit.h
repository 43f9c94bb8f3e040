#pragma once

#include <string>

#include "sys/deadline.h"

namespace zelvan {

// The deadline that a limit of `timeout` seconds, starting now, ends at (see
// duration_from_seconds); never for no limit.
Deadline limit_deadline(double timeout);

// `timeout` as the time-out message shows it: the shortest decimal that reads back as the same
// number, in plain notation, without a fractional part when whole ("300", "2.5", "0.0000001",
// "-5"); "NaN", "inf" and "-inf" for the values that are not numbers.
std::string limit_text(double timeout);

}  // namespace zelvan
