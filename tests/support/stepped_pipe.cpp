#include "support/stepped_pipe.h"

#include <sys/ioctl.h>

#include <thread>

#include "helpers/lib/child_io.h"

namespace zelvan::testing {

bool write_step(int write_end, int read_end, std::string_view piece,
                std::chrono::milliseconds hang_guard) {
  if (!helpers::write_all(write_end, piece)) return false;
  // A pipe gives no event for having been emptied, so its content is looked at in short steps.
  const auto give_up = std::chrono::steady_clock::now() + hang_guard;
  while (std::chrono::steady_clock::now() < give_up) {
    int pending = 0;
    if (::ioctl(read_end, FIONREAD, &pending) != 0) return false;
    if (pending == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace zelvan::testing
