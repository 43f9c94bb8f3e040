#include "ops/exec/limit.h"

#include <cmath>

#include "result/json.h"

namespace zelvan {
namespace {

constexpr double kTwoToThe64 = 18446744073709551616.0;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;

}  // namespace

std::optional<LimitDuration> limit_duration(double timeout) {
  // A limit that cannot be a duration must not end the run after the child is already running:
  // the nonsensical ones end it at once, the unreachable ones never.
  if (std::isnan(timeout) || timeout <= 0.0) return LimitDuration{};
  if (timeout >= kTwoToThe64) return std::nullopt;
  const double whole = std::floor(timeout);
  LimitDuration limit{static_cast<uint64_t>(whole), 0};
  // Both the fraction and its scaling are exact enough that rounding gives the nearest nanosecond.
  const auto nanoseconds = static_cast<uint64_t>(std::llround((timeout - whole) * 1e9));
  if (nanoseconds >= kNanosecondsPerSecond) {
    if (limit.seconds == UINT64_MAX) return std::nullopt;
    ++limit.seconds;
  } else {
    limit.nanoseconds = static_cast<uint32_t>(nanoseconds);
  }
  return limit;
}

Deadline limit_deadline(double timeout) {
  const std::optional<LimitDuration> limit = limit_duration(timeout);
  return limit ? Deadline::after(limit->seconds, limit->nanoseconds) : Deadline::never();
}

std::string limit_text(double timeout) {
  if (std::isnan(timeout)) return "NaN";
  if (std::isinf(timeout)) return timeout > 0 ? "inf" : "-inf";
  const std::string sign = std::signbit(timeout) ? "-" : "";
  if (timeout == 0.0) return sign + "0";
  return sign + plain_notation(shortest_decimal(std::fabs(timeout)));
}

}  // namespace zelvan
