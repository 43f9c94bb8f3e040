// What one fresh page fault costs on this machine: maps PAGES anonymous pages, writes one byte
// to each (each write is a fault that takes a new zeroed page), and prints the median time per
// page over ROUNDS rounds, in nanoseconds of this thread's CPU time (the kernel's work on the
// fault is charged to it; time spent waiting for a core on a busy machine is not). A start-up
// that touches a page more pays about this.
//
//   fault_cost [PAGES [ROUNDS]]
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double cpu_now_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  const long pages = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  const int rounds = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 21;
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<double> per_page;
  for (int round = 0; round < rounds; ++round) {
    const size_t size = static_cast<size_t>(pages * page);
    // No huge pages, so that every page is a fault of its own.
    auto* memory = static_cast<volatile char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED) {
      std::perror("mmap");
      return 1;
    }
    madvise(const_cast<char*>(memory), size, MADV_NOHUGEPAGE);
    const double start = cpu_now_ns();
    for (long i = 0; i < pages; ++i) memory[i * page] = 1;
    per_page.push_back((cpu_now_ns() - start) / static_cast<double>(pages));
    munmap(const_cast<char*>(memory), size);
  }
  std::nth_element(per_page.begin(), per_page.begin() + rounds / 2, per_page.end());
  std::printf("%.0f\n", per_page[rounds / 2]);
  return 0;
}
