#include "sys/mapped_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zelvan {
namespace {

// Below this a buffer stays on ordinary pages: a huge page would be zeroed whole for the few
// bytes a small output fills. Above it the huge pages save most of the cost of page faults.
constexpr size_t kHugePagesFrom = 4 * 1024 * 1024;

size_t round_up_to_pages(size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// It covers the whole mapping, so that the mapping stays one area the system can remap. The
// advice is only a hint: where it is refused the buffer still works on ordinary pages.
void ask_for_huge_pages(char* data, size_t mapped) { (void)::madvise(data, mapped, MADV_HUGEPAGE); }

}  // namespace

Expected<void> MappedBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return {};
  const size_t wanted = round_up_to_pages(capacity);
  if (wanted > mapped_) {
    void* mapped =
        data_ == nullptr ? map_first(wanted) : ::mremap(data_, mapped_, wanted, MREMAP_MAYMOVE);
    if (mapped == MAP_FAILED) return OsError::last();
    data_ = static_cast<char*>(mapped);
    if (wanted > mapped_) mapped_ = wanted;
    // A moved or extended mapping may not carry the advice.
    advised_ = false;
  }
  capacity_ = wanted;
  // The advice covers the whole mapping, reservation included, so growth within it needs no
  // new advice.
  if (!advised_ && (huge_pages_ || capacity_ >= kHugePagesFrom)) {
    ask_for_huge_pages(data_, mapped_);
    advised_ = true;
  }
  return {};
}

void* MappedBuffer::map_first(size_t wanted) {
  // No swap space is set aside: only the pages actually written are ever backed, so a large
  // reservation costs addresses only. Where the system refuses it (strict overcommit, an
  // address-space limit), the buffer maps what it needs and grows by remapping.
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (wanted < kReservation) {
    void* reserved = ::mmap(nullptr, kReservation, PROT_READ | PROT_WRITE, kFlags, -1, 0);
    if (reserved != MAP_FAILED) {
      mapped_ = kReservation;
      return reserved;
    }
  }
  return ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, kFlags, -1, 0);
}

void MappedBuffer::unmap() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = 0;
  advised_ = false;
}

}  // namespace zelvan
