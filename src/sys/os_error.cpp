#include "sys/os_error.h"

#include <cstring>

#include "sys/utf8.h"

// With _GNU_SOURCE, strerror_r is the GNU variant; the XSI one is still exported under this name.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

namespace zelvan {

std::string describe_errno(int code) {
  char buffer[128] = {};
  __xpg_strerror_r(code, buffer, sizeof buffer - 1);
  return to_valid_utf8(std::string(buffer, ::strnlen(buffer, sizeof buffer)));
}

std::string OsErrorText(const OsError& error) {
  if (!error.has_code()) return error.message();
  std::string text = describe_errno(error.code());
  text.append(" (os error ").append(std::to_string(error.code())).append(")");
  return text;
}

std::string failure_text(std::string_view prefix, const OsError& error) {
  return std::string(prefix).append(": ").append(OsErrorText(error));
}

}  // namespace zelvan
