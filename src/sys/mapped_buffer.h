#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sys/expected.h"

namespace zelvan {

// The one owner of an anonymous memory mapping that holds a growing run of bytes: unmaps it on
// destruction. Move-only. Its mapping is made several times larger than what it must hold, so
// that most growth fills it without a system call; past it (and where no more addresses than
// needed are allowed) growing remaps the pages instead of copying them. Either way a buffer of N
// bytes never needs 2N at once, pages that were never written cost no memory, and the addresses
// it takes stay in proportion to what it holds.
class MappedBuffer {
 public:
  MappedBuffer() = default;
  MappedBuffer(MappedBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        mapped_(std::exchange(other.mapped_, 0)),
        huge_pages_(std::exchange(other.huge_pages_, false)),
        advised_(std::exchange(other.advised_, false)) {}
  MappedBuffer& operator=(MappedBuffer&& other) noexcept {
    if (this != &other) {
      unmap();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      mapped_ = std::exchange(other.mapped_, 0);
      huge_pages_ = std::exchange(other.huge_pages_, false);
      advised_ = std::exchange(other.advised_, false);
    }
    return *this;
  }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;
  ~MappedBuffer() { unmap(); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

  // Makes room for at least `capacity` bytes, keeping the content (the mapping moves only when
  // it has no room left).
  // Errors: those of mmap(2) and mremap(2), ENOMEM for a size past the largest; the buffer is
  // unchanged then.
  Expected<void> reserve(size_t capacity);
  // Asks for huge pages whatever the size, from the next reservation on: for a buffer known to
  // grow large, whose first bytes would otherwise lie on ordinary pages (a page fault each
  // 4 KiB) for good. Without it, only a buffer past a few MiB asks for them.
  void prefer_huge_pages() { huge_pages_ = true; }
  // Sets the count of filled bytes; `size` must not exceed capacity().
  void resize(size_t size) { size_ = size; }

 private:
  // Makes the mapping, or moves it, so that it holds at least `wanted` bytes (whole pages).
  Expected<void> grow_mapping(size_t wanted);
  void take_mapping(void* mapped, size_t size);
  void unmap();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // the whole mapping, room to grow included
  bool huge_pages_ = false;
  bool advised_ = false;  // whether the mapping as it is now was asked for huge pages
};

// Gives the whole pages inside `area` back to the system (their content is gone; touched again,
// they come back as zeros), so that memory the tool is done with does not count while it holds
// a large capture. Failures change nothing but the memory held.
void give_back_pages(std::span<char> area);

static_assert(!std::is_copy_constructible_v<MappedBuffer>);
static_assert(!std::is_copy_assignable_v<MappedBuffer>);
static_assert(std::is_nothrow_move_constructible_v<MappedBuffer>);
static_assert(std::is_nothrow_move_assignable_v<MappedBuffer>);

}  // namespace zelvan
