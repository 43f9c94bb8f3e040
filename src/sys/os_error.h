#pragma once

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace zelvan {

// An operating-system error number, or a fixed message where no number exists.
class OsError {
 public:
  explicit OsError(int code) : value_(code) {}
  explicit OsError(std::string message) : value_(std::move(message)) {}

  // The error of the call that just failed; read it before anything else can touch errno.
  static OsError last() { return OsError(errno); }

  bool has_code() const { return std::holds_alternative<int>(value_); }
  // The error number; only meaningful when has_code().
  int code() const { return has_code() ? std::get<int>(value_) : 0; }
  const std::string& message() const { return std::get<std::string>(value_); }

  bool operator==(const OsError&) const = default;

 private:
  std::variant<int, std::string> value_;
};

// Whether a failed call was refused as a call rather than failing at its work: its error is
// none of `own`, the errors that the call gives by itself for the arguments the tool passes it.
// A kernel without the call answers ENOSYS; a seccomp filter of a service manager or container
// runtime, or a tracer, answers with whatever number it was set to (EPERM and ENOSYS most often,
// EACCES, EIO or any other as well). Another call may then still do the same work.
// Async-signal-safe.
inline bool call_refused(int error, std::initializer_list<int> own) {
  for (const int answer : own)
    if (error == answer) return false;
  return true;
}
inline bool call_refused(const OsError& error, std::initializer_list<int> own) {
  return error.has_code() && call_refused(error.code(), own);
}

// "No such file or directory (os error 2)", or the fixed message alone.
std::string OsErrorText(const OsError& error);

// The words of OsErrorText for an error number, held without memory of their own, for a report
// made when memory has run out: the C library's description as it comes (OsErrorText repairs
// it into UTF-8), then " (os error N)".
class OsErrorWords {
 public:
  explicit OsErrorWords(int code);
  std::string_view description() const { return {description_, description_length_}; }
  std::string_view number_note() const { return {number_note_, number_note_length_}; }

 private:
  char description_[128];
  size_t description_length_;
  char number_note_[32];
  size_t number_note_length_;
};

// The report of a step that failed: "{prefix}: {OsErrorText(error)}", as in
// failure_text("Failed to spawn", error).
std::string failure_text(std::string_view prefix, const OsError& error);

// The C library's description of an error number, invalid UTF-8 replaced by U+FFFD.
std::string describe_errno(int code);

}  // namespace zelvan
