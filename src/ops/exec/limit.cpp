/*
 * Turns a limit in seconds into a deadline counted from the call, or into message text.
 */
#include "ops/exec/limit.h"

#include <cmath>

#include "text/decimal.h"

namespace zelvan {

Deadline limit_deadline(double timeout) { return Deadline::after(duration_from_seconds(timeout)); }

std::string limit_text(double timeout) {
  if (std::isnan(timeout)) return "NaN";
  if (std::isinf(timeout)) return timeout > 0 ? "inf" : "-inf";
  // The sign bit also catches negative zero, which `timeout < 0` would miss: -0.0 gives "-0".
  const std::string sign = std::signbit(timeout) ? "-" : "";
  if (timeout == 0.0) return sign + "0";
  return sign + plain_notation(shortest_decimal(std::fabs(timeout)));
}

}  // namespace zelvan
