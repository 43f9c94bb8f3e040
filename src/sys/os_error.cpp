/*
 * Turns error numbers into text. OsErrorWords fills fixed arrays without allocating; the string
 * functions build on it and repair the description into UTF-8, while a fixed message passes
 * through as it is.
 */
#include "sys/os_error.h"

#include <charconv>
#include <cstring>

#include "text/utf8.h"

// With _GNU_SOURCE, strerror_r is the GNU variant; the XSI one is still exported under this name.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

namespace zelvan {

OsErrorWords::OsErrorWords(int code) : description_{}, number_note_{} {
  // The array starts zeroed and its last byte is withheld from the call, so the length scan below
  // finds a terminator whatever was written.
  __xpg_strerror_r(code, description_, sizeof description_ - 1);
  description_length_ = ::strnlen(description_, sizeof description_);
  constexpr std::string_view kOpening = " (os error ";
  std::memcpy(number_note_, kOpening.data(), kOpening.size());
  char* const end = number_note_ + sizeof number_note_ - 1;
  // The longest int takes 11 characters: 11 + 11 + 1 is 23 of 32 bytes, so the number always fits.
  char* at = std::to_chars(number_note_ + kOpening.size(), end, code).ptr;
  *at++ = ')';
  number_note_length_ = static_cast<size_t>(at - number_note_);
}

std::string describe_errno(int code) {
  return to_valid_utf8(std::string(OsErrorWords(code).description()));
}

std::string OsErrorText(const OsError& error) {
  if (!error.has_code()) return error.message();
  const OsErrorWords words(error.code());
  return to_valid_utf8(std::string(words.description())).append(words.number_note());
}

std::string failure_text(std::string_view prefix, const OsError& error) {
  return std::string(prefix).append(": ").append(OsErrorText(error));
}

}  // namespace zelvan
