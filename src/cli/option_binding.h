#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/definition.h"
#include "cli/record_fields.h"

namespace zelvan {

// Option rows bound to record fields through member pointers. The type of the field decides
// the value kind and whether the option may be left out, a table accepts only rows bound to
// fields of its own record, and every field of that record must have a row: a renamed field,
// a row in the wrong table, a field of an unsupported type or a field without a row is a
// compile error, not a lookup that fails at run time.

// The value kind each field type takes; other field types have none and do not compile.
template <class Field>
struct FieldKind;
template <>
struct FieldKind<std::string> {
  static constexpr ValueKind kind = ValueKind::Text;
  static constexpr bool can_be_absent = false;
};
template <>
struct FieldKind<std::optional<std::string>> {
  static constexpr ValueKind kind = ValueKind::Text;
  static constexpr bool can_be_absent = true;
};
template <>
struct FieldKind<std::vector<std::string_view>> {
  static constexpr ValueKind kind = ValueKind::TextList;
  static constexpr bool can_be_absent = true;
};
template <>
struct FieldKind<bool> {
  static constexpr ValueKind kind = ValueKind::Flag;
  static constexpr bool can_be_absent = true;
};
template <>
struct FieldKind<double> {
  static constexpr ValueKind kind = ValueKind::Seconds;
  static constexpr bool can_be_absent = false;
};
template <>
struct FieldKind<uint32_t> {
  static constexpr ValueKind kind = ValueKind::ProcessId;
  static constexpr bool can_be_absent = false;
};

// Record and field type of a member pointer.
template <auto Member>
struct MemberOf;
template <class Record, class Field, Field Record::*Member>
struct MemberOf<Member> {
  using record = Record;
  using field = Field;
};

// Moving what an option received into its field. Presence is settled by then: required
// options were given and the others have their defaults.
inline void store(std::string& field, Received& received) {
  field = std::string(received.texts.front());
}
inline void store(std::optional<std::string>& field, Received& received) {
  if (!received.texts.empty()) field = std::string(received.texts.front());
}
inline void store(std::vector<std::string_view>& field, Received& received) {
  field = std::move(received.texts);
}
inline void store(bool& field, Received& received) { field = received.given; }
inline void store(double& field, Received& received) { field = std::get<double>(received.number); }
inline void store(uint32_t& field, Received& received) {
  field = std::get<uint32_t>(received.number);
}

template <class Record>
struct OptionRow {
  using record_type = Record;
  OptionSpec spec;
  void (*store)(Record&, Received&);  // nullptr for the help option
};

template <auto Member>
void store_member(typename MemberOf<Member>::record& record, Received& received) {
  store(record.*Member, received);
}

template <const auto& Rows, size_t I, class Record>
void store_row(Record& record, Received& received) {
  if constexpr (!Rows[I].spec.is_help()) {
    constexpr auto store_field = Rows[I].store;
    store_field(record, received);
  }
}

struct RowDetails {
  std::string_view default_text = {};
  bool takes_any_next_word = false;
};

// One option row: "--name", the value name (empty for a flag), the help text, and the field
// it fills. A field that cannot be absent and has no default makes the option required.
template <auto Member>
constexpr OptionRow<typename MemberOf<Member>::record> bind(std::string_view name,
                                                            std::string_view value_name,
                                                            std::string_view help,
                                                            RowDetails details = {}) {
  using Kind = FieldKind<typename MemberOf<Member>::field>;
  const bool required = !Kind::can_be_absent && details.default_text.empty();
  return {OptionSpec{name, value_name, Kind::kind, required, details.default_text, help,
                     details.takes_any_next_word},
          &store_member<Member>};
}

template <class Record>
constexpr OptionRow<Record> help_row() {
  return {OptionSpec{"help", "", ValueKind::HelpRequest, false, "", "Print help", false}, nullptr};
}

// The rules a table must keep beyond what the types check: names unique, a value name
// exactly for options that take a value, a default only where a value is taken, no field left
// without a row, and the help option last.
template <class Record, size_t N>
consteval bool table_is_sound(const std::array<OptionRow<Record>, N>& rows) {
  size_t bound_fields = 0;
  for (size_t i = 0; i < N; ++i) {
    const OptionSpec& spec = rows[i].spec;
    // Every row but the help row is bound (function addresses are no constant under the
    // sanitizers, so the kind tells rather than the pointer).
    if (!spec.is_help()) ++bound_fields;
    if (spec.is_help() != (i + 1 == N)) return false;
    const bool needs_value_name = spec.kind != ValueKind::Flag && !spec.is_help();
    if (spec.value_name.empty() == needs_value_name) return false;
    if (!spec.default_text.empty() && spec.kind != ValueKind::Seconds) return false;
    if (spec.takes_any_next_word && spec.kind != ValueKind::TextList) return false;
    for (size_t j = 0; j < i; ++j)
      if (rows[j].spec.name == spec.name) return false;
  }
  return bound_fields == field_count<Record>();
}

template <class Record, size_t N>
constexpr std::array<OptionSpec, N> specs_of(const std::array<OptionRow<Record>, N>& rows) {
  std::array<OptionSpec, N> specs{};
  for (size_t i = 0; i < N; ++i) specs[i] = rows[i].spec;
  return specs;
}

// The rows are read only here, while compiling: each store becomes a direct call, so no copy of
// the table (pointers that a position-independent start would have to relocate) reaches the
// program's data.
template <const auto& Rows>
Commands build_record_from(std::span<Received> received) {
  typename std::remove_cvref_t<decltype(Rows)>::value_type::record_type record{};
  [&]<size_t... I>(std::index_sequence<I...>) { (store_row<Rows, I>(record, received[I]), ...); }
  (std::make_index_sequence<Rows.size()>{});
  return record;
}

}  // namespace zelvan
