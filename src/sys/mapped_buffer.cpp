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

// Asked for again after every growth, since a moved or extended mapping may not carry it. The
// advice is only a hint: where it is refused the buffer still works on ordinary pages.
void ask_for_huge_pages(char* data, size_t capacity) {
  if (capacity >= kHugePagesFrom) (void)::madvise(data, capacity, MADV_HUGEPAGE);
}

}  // namespace

std::optional<OsError> MappedBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return std::nullopt;
  const size_t wanted = round_up_to_pages(capacity);
  // No swap space is set aside: only the pages actually written are ever backed.
  void* mapped = data_ == nullptr
                     ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                     : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  if (mapped == MAP_FAILED) return OsError::last();
  data_ = static_cast<char*>(mapped);
  capacity_ = wanted;
  ask_for_huge_pages(data_, capacity_);
  return std::nullopt;
}

void MappedBuffer::unmap() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace zelvan
