#include "sys/unique_fd.h"

#include <unistd.h>

namespace zelvan {

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  if (old >= 0) ::close(old);
}

}  // namespace zelvan
