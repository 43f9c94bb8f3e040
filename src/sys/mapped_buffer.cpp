#include "sys/mapped_buffer.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

namespace zelvan {
namespace {

// Below this a buffer stays on ordinary pages: a huge page would be zeroed whole for the few
// bytes a small output fills. Above it the huge pages save most of the cost of page faults.
constexpr size_t kHugePagesFrom = 4 * 1024 * 1024;
// The size and alignment of a huge page where the system has them (x86-64, arm64 with 4 KiB
// pages): a mapping placed on such a boundary can be backed by them from its first byte, and
// its huge pages move whole when it moves.
constexpr size_t kHugePageSize = 2 * 1024 * 1024;
// How many times what it must hold a mapping is made when it grows, the least it is made, and
// the most room it is given beyond what it holds. Growth within it costs no system call, and a
// buffer that keeps growing moves only every few doublings, each move carrying its pages over
// without copying them. Addresses cost nothing on real hardware, but an emulator keeps books on
// every page of them, and strict overcommit counts them as memory, so they stay in proportion to
// what the buffer holds. On a 32-bit system the addresses themselves run short.
constexpr size_t kHeadroomFactor = 8;
constexpr size_t kSmallestMapping = kHugePageSize;
constexpr size_t kMostRoomToGrow = size_t{1} << (sizeof(size_t) >= 8 ? 30 : 26);

// `bytes` rounded up to whole pages; nullopt when that is past the largest size.
std::optional<size_t> round_up_to_pages(size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (bytes > std::numeric_limits<size_t>::max() - (page - 1)) return std::nullopt;
  return (bytes + page - 1) / page * page;
}

// The size of a mapping made to hold `wanted` bytes (whole pages) with room to grow.
size_t with_headroom(size_t wanted) {
  const size_t room =
      std::min(wanted, kMostRoomToGrow / (kHeadroomFactor - 1)) * (kHeadroomFactor - 1);
  if (wanted > std::numeric_limits<size_t>::max() - room) return wanted;
  return std::max(wanted + room, kSmallestMapping);
}

// Under an address-space limit, the room one buffer sets aside counts as used and is taken from
// what the others may grow into: there each buffer maps what it needs and no more.
bool address_space_is_limited() {
  static const bool limited = [] {
    rlimit limit{};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  }();
  return limited;
}

// It covers the whole mapping, so that the mapping stays one area the system can remap. The
// advice is only a hint: where it is refused the buffer still works on ordinary pages.
void ask_for_huge_pages(char* data, size_t mapped) { (void)::madvise(data, mapped, MADV_HUGEPAGE); }

// No swap space is set aside: only the pages actually written are ever backed, so room to grow
// costs addresses only.
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

void* map_anywhere(size_t size) {
  return ::mmap(nullptr, size, PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
}

// A new mapping of `size` bytes that starts on a huge-page boundary: a larger one is made and
// its ends beyond the boundaries given back.
void* map_on_huge_page_boundary(size_t size) {
  if (size > std::numeric_limits<size_t>::max() - kHugePageSize) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* mapped = map_anywhere(size + kHugePageSize);
  if (mapped == MAP_FAILED) return MAP_FAILED;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~uintptr_t{kHugePageSize - 1};
  if (aligned > start) (void)::munmap(mapped, aligned - start);
  const size_t tail = kHugePageSize - (aligned - start);
  if (tail > 0) (void)::munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<void*>(aligned);
}

// The mapping at `data` moved to a new place on a huge-page boundary and grown to `size`.
void* move_to_huge_page_boundary(char* data, size_t mapped, size_t size) {
  void* place = map_on_huge_page_boundary(size);
  if (place == MAP_FAILED) return MAP_FAILED;
  // Moving onto the place replaces it in one step.
  void* moved = ::mremap(data, mapped, size, MREMAP_MAYMOVE | MREMAP_FIXED, place);
  if (moved == MAP_FAILED) {
    const int error = errno;
    (void)::munmap(place, size);
    errno = error;
  }
  return moved;
}

}  // namespace

Expected<void> MappedBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return {};
  const std::optional<size_t> wanted = round_up_to_pages(capacity);
  if (!wanted) return OsError(ENOMEM);
  if (*wanted > mapped_) {
    if (Expected<void> grown = grow_mapping(*wanted); !grown.ok()) return grown.error();
  }
  capacity_ = *wanted;
  // The advice covers the whole mapping, room to grow included, so growth within it needs no
  // new advice.
  if (!advised_ && (huge_pages_ || capacity_ >= kHugePagesFrom)) {
    ask_for_huge_pages(data_, mapped_);
    advised_ = true;
  }
  return {};
}

Expected<void> MappedBuffer::grow_mapping(size_t wanted) {
  // With room to grow where that may be had, on a huge-page boundary where it is to have huge
  // pages; otherwise (and where the addresses for it are refused) exactly what is needed,
  // wherever it fits.
  if (!address_space_is_limited()) {
    const size_t roomy = with_headroom(wanted);
    void* mapped = MAP_FAILED;
    if (huge_pages_ || wanted >= kHugePagesFrom) {
      mapped = data_ == nullptr ? map_on_huge_page_boundary(roomy)
                                : move_to_huge_page_boundary(data_, mapped_, roomy);
    } else {
      mapped =
          data_ == nullptr ? map_anywhere(roomy) : ::mremap(data_, mapped_, roomy, MREMAP_MAYMOVE);
    }
    if (mapped != MAP_FAILED) {
      take_mapping(mapped, roomy);
      return {};
    }
  }
  void* mapped =
      data_ == nullptr ? map_anywhere(wanted) : ::mremap(data_, mapped_, wanted, MREMAP_MAYMOVE);
  if (mapped == MAP_FAILED) return OsError::last();
  take_mapping(mapped, wanted);
  return {};
}

void MappedBuffer::take_mapping(void* mapped, size_t size) {
  data_ = static_cast<char*>(mapped);
  mapped_ = size;
  // A moved or extended mapping may not carry the advice.
  advised_ = false;
}

void MappedBuffer::unmap() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = 0;
  advised_ = false;
}

void give_back_pages(std::span<char> area) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(area.data());
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t end = (start + area.size()) / page * page;
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace zelvan
