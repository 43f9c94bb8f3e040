#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvan {

// Bytes that live in memory of their own (a capture buffer, say), which a std::string cannot
// adopt; a document refers to them instead of copying them. They need not be UTF-8: they render
// as their text, each maximal subpart of an ill-formed sequence replaced by U+FFFD as it is
// written, so that no repaired copy is ever made.
class TextStorage {
 public:
  virtual ~TextStorage() = default;
  // The bytes, unchanged for the storage's lifetime.
  virtual std::string_view bytes() const = 0;
  // How many of the first bytes are known to be well-formed UTF-8, ending on a whole sequence;
  // only the rest is checked while rendering.
  virtual size_t well_formed_prefix() const = 0;
};

// The value model of a result document.
class JsonValue {
 public:
  struct Null {};
  // A string kind that renders exactly like a std::string holding `head` followed by the
  // text of `body` (its bytes with ill-formed sequences replaced); the head lets a short message
  // precede a big text without a copy of it.
  struct StoredString {
    std::string head;
    std::shared_ptr<const TextStorage> body;
  };
  using Array = std::vector<JsonValue>;
  // Keys in ascending byte order: std::string compares its chars as unsigned bytes.
  using Object = std::map<std::string, JsonValue>;
  using Storage =
      std::variant<Null, bool, uint64_t, int64_t, double, std::string, StoredString, Array, Object>;

  JsonValue() = default;

  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool value) { return JsonValue(Storage(value)); }
  // Integers keep their integer form: non-negative ones unsigned, negative ones signed.
  static JsonValue integer(int64_t value);
  static JsonValue unsigned_integer(uint64_t value) { return JsonValue(Storage(value)); }
  // A float stays a float even when integral; a non-finite one becomes null.
  static JsonValue floating(double value);
  // `text` must be valid UTF-8. Moved in, never copied.
  static JsonValue string(std::string text) { return JsonValue(Storage(std::move(text))); }
  // The string `head` followed by the text of `body` (null counts as empty), which is shared,
  // never copied. `head` must be valid UTF-8.
  static JsonValue stored_string(std::shared_ptr<const TextStorage> body, std::string head = {}) {
    return JsonValue(Storage(StoredString{std::move(head), std::move(body)}));
  }
  static JsonValue array(Array elements = {}) { return JsonValue(Storage(std::move(elements))); }
  static JsonValue object() { return JsonValue(Storage(Object())); }

  // For objects: sets `key` to `value`, replacing an existing entry.
  void insert(std::string key, JsonValue value);

  const Storage& storage() const { return storage_; }

 private:
  explicit JsonValue(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

// The document an operation hands to the common tail: a JsonValue of kind object.
using ResultObject = JsonValue;

}  // namespace zelvan
