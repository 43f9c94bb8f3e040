/*
 * Settles which kind a number is stored as, and fills object documents.
 */
#include "result/json.h"

#include <cmath>

namespace zelvan {

JsonValue JsonValue::integer(int64_t value) {
  // Zero goes this way too, so a stored int64_t is always negative.
  if (value >= 0) return unsigned_integer(static_cast<uint64_t>(value));
  return JsonValue(Storage(value));
}

JsonValue JsonValue::floating(double value) {
  if (!std::isfinite(value)) return null();
  return JsonValue(Storage(value));
}

void JsonValue::insert(std::string key, JsonValue value) {
  // Throws std::bad_variant_access when this value is not an object.
  std::get<Object>(storage_).insert_or_assign(std::move(key), std::move(value));
}

}  // namespace zelvan
