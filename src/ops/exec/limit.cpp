#include "ops/exec/limit.h"

#include <cmath>

#include "result/json.h"

namespace zelvan {
namespace {

// d1 d2 ... dn times ten to the power E, written out without an exponent.
std::string plain_digits(const ShortestDecimal& decimal) {
  const std::string& digits = decimal.digits;
  const int exponent = decimal.exponent;
  if (exponent < 0) return "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  const size_t whole_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() > whole_digits)
    return digits.substr(0, whole_digits) + "." + digits.substr(whole_digits);
  return digits + std::string(whole_digits - digits.size(), '0');
}

}  // namespace

Deadline limit_deadline(double timeout) {
  const std::optional<LimitDuration> limit = limit_duration(timeout);
  return limit ? Deadline::after(limit->seconds, limit->nanoseconds) : Deadline::never();
}

std::string limit_text(double timeout) {
  if (std::isnan(timeout)) return "NaN";
  if (std::isinf(timeout)) return timeout > 0 ? "inf" : "-inf";
  const std::string sign = std::signbit(timeout) ? "-" : "";
  if (timeout == 0.0) return sign + "0";
  return sign + plain_digits(shortest_decimal(std::fabs(timeout)));
}

}  // namespace zelvan
