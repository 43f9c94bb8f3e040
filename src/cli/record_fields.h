#pragma once

#include <cstddef>
#include <utility>

namespace zelvan {

// The fields of a request record, counted and handed out one by one. The option tables check
// that every field has a row; the operations take their record through `with_fields`, so that
// every field also has a reader.

// The number of fields of an aggregate record, counted by how many values brace
// initialisation accepts.
struct AnyField {
  template <class T>
  operator T() const;
};
template <class Record, class... Fields>
consteval size_t field_count() {
  if constexpr (requires { Record{Fields{}..., AnyField{}}; }) {
    return field_count<Record, Fields..., AnyField>();
  } else {
    return sizeof...(Fields);
  }
}

// Calls `operation` with every field of `record` moved out, one argument per field in the
// order they are declared. An operation thus names each field it is given: a field added to a
// record does not compile until the operation takes it, and a parameter it takes but never
// reads is an unused-parameter warning (an error in CI builds, which turn warnings into errors).
template <class Record, class Operation>
decltype(auto) with_fields(Record record, Operation&& operation) {
  constexpr size_t count = field_count<Record>();
  static_assert(count >= 1 && count <= 8, "a record of this size needs another case here");
  if constexpr (count == 1) {
    auto& [a] = record;
    return operation(std::move(a));
  } else if constexpr (count == 2) {
    auto& [a, b] = record;
    return operation(std::move(a), std::move(b));
  } else if constexpr (count == 3) {
    auto& [a, b, c] = record;
    return operation(std::move(a), std::move(b), std::move(c));
  } else if constexpr (count == 4) {
    auto& [a, b, c, d] = record;
    return operation(std::move(a), std::move(b), std::move(c), std::move(d));
  } else if constexpr (count == 5) {
    auto& [a, b, c, d, e] = record;
    return operation(std::move(a), std::move(b), std::move(c), std::move(d), std::move(e));
  } else if constexpr (count == 6) {
    auto& [a, b, c, d, e, f] = record;
    return operation(std::move(a), std::move(b), std::move(c), std::move(d), std::move(e),
                     std::move(f));
  } else if constexpr (count == 7) {
    auto& [a, b, c, d, e, f, g] = record;
    return operation(std::move(a), std::move(b), std::move(c), std::move(d), std::move(e),
                     std::move(f), std::move(g));
  } else {
    auto& [a, b, c, d, e, f, g, h] = record;
    return operation(std::move(a), std::move(b), std::move(c), std::move(d), std::move(e),
                     std::move(f), std::move(g), std::move(h));
  }
}

}  // namespace zelvan
