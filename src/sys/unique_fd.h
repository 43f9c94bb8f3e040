#pragma once

#include <type_traits>
#include <utility>

#include "sys/expected.h"

namespace zelvan {

// The one owner of a file descriptor: closes it on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`. A failed close is not reported: the
  // kernel releases the descriptor even then, and where the descriptor is still open after it (a
  // filter refused the call, with whatever error) the open file is released another way.
  void reset(int fd = -1);
  // Closes the held descriptor (if any) as reset() does, for an owner that must know it is gone.
  // Errors: close's own, where close failed and left the descriptor open, and every other way
  // to drop it (close_range, dup3) was refused too; it then stays open, owned by nobody.
  Expected<void> close();

 private:
  int fd_ = -1;
};

static_assert(!std::is_copy_constructible_v<UniqueFd>);
static_assert(!std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd>);
static_assert(std::is_nothrow_move_assignable_v<UniqueFd>);
static_assert(sizeof(UniqueFd) == sizeof(int));

}  // namespace zelvan
