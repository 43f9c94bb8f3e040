#include "sys/stack_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zelvan {
namespace {

// The range a fault must hit to count as the tool running off its stack.
uintptr_t g_guard_low = 0;
uintptr_t g_guard_high = 0;

constexpr size_t kAlternateStackSize = 64 * 1024;

// The alternate stack in static memory: its pages cost nothing until a signal is handled on it.
// It goes after every other zero-initialised variable (the large-data section, which the linker
// places last): amid them, it would spread the variables that every start touches over more
// pages, each a page fault of its own.
#if defined(__x86_64__)
#define ZELVAN_AFTER_OTHER_ZEROED_DATA __attribute__((section(".lbss")))
#else
#define ZELVAN_AFTER_OTHER_ZEROED_DATA
#endif
alignas(64) char g_main_alternate_stack[kAlternateStackSize] ZELVAN_AFTER_OTHER_ZEROED_DATA;

// Async-signal-safe: formats a non-negative number into `out`, returns its length.
size_t format_decimal(long value, char* out) {
  char reversed[24];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

void append(char* buffer, size_t& used, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(buffer + used, text, length);
  used += length;
}

[[noreturn]] void report_overflow_and_abort() {
  char message[160];
  size_t used = 0;
  append(message, used, "\nthread 'main' (");
  used += format_decimal(static_cast<long>(::gettid()), message + used);
  append(message, used,
         ") has overflowed its stack\nfatal runtime error: stack overflow, aborting\n");
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message, used);
  std::abort();
}

void on_fault(int signal_number, siginfo_t* info, void*) {
  // Only the kernel reports faults (a positive code); a signal sent with kill or queued has an
  // address field that means nothing.
  const bool is_fault = info->si_code > 0;
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (is_fault && g_guard_high != 0 && address >= g_guard_low && address < g_guard_high) {
    report_overflow_and_abort();
  }
  // Not an overflow: the process dies of the signal as it would have without us. Raised again
  // with the default action in place, it is delivered as this handler returns; a signal sent
  // from outside would otherwise be lost, since it does not repeat as a fault does.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
}

// Sets the handler and gets the disposition it replaced in one call; in the rare case that this
// was not the default (the caller's own handler), it is put back.
void install_handler_if_default(int signal_number) {
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  if (::sigaction(signal_number, &action, &previous) != 0) return;
  if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO))
    ::sigaction(signal_number, &previous, nullptr);
}

}  // namespace
}  // namespace zelvan

// The top of the main thread's stack, as the C library recorded it at start-up.
extern "C" void* __libc_stack_end;

namespace zelvan {
namespace {

// The soft stack limit, without a system call where the C library already read it: it sizes the
// default stack of new threads after that limit (rounded up to whole pages; the tool never changes
// that default), except when the limit is unlimited, which gives a fixed size instead, or below
// the smallest thread stack. Only those two sizes leave the limit unknown.
bool stack_limit_known_at_start(rlim_t& limit) {
#if defined(__x86_64__) && defined(__GLIBC__)
  constexpr size_t kDefaultWhenUnlimited = 2 * 1024 * 1024;
  pthread_attr_t defaults;
  if (::pthread_getattr_default_np(&defaults) != 0) return false;
  size_t size = 0;
  const bool known = ::pthread_attr_getstacksize(&defaults, &size) == 0 &&
                     size != kDefaultWhenUnlimited && size > static_cast<size_t>(PTHREAD_STACK_MIN);
  ::pthread_attr_destroy(&defaults);
  limit = size;
  return known;
#else
  (void)limit;
  return false;
#endif
}

// The main thread's stack may grow down to its resource limit below the top. Computing that is
// cheaper than asking the thread library, which reads /proc/self/maps for the main thread.
bool main_stack_bounds(uintptr_t& low) {
  rlimit limit{};
  if (!stack_limit_known_at_start(limit.rlim_cur) &&
      (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY))
    return false;
  const auto top = reinterpret_cast<uintptr_t>(__libc_stack_end);
  if (top < limit.rlim_cur) return false;
  low = top - limit.rlim_cur;
  return true;
}

void record_guard_below(uintptr_t low, size_t guard_size) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The kernel keeps a gap below a growing stack; a fault anywhere in it is an overflow. The
  // range also reaches a little above `low`, since for the main thread it is computed from the
  // recorded top, which the arguments and environment sit above.
  const uintptr_t gap = 256 * page;
  const uintptr_t guard = guard_size > gap ? guard_size : gap;
  g_guard_low = low > guard ? low - guard : 0;
  g_guard_high = low + gap;
}

// Records the guard area of the main thread: the pages just below the lowest address its stack
// may use.
void record_main_guard_area() {
  uintptr_t main_low = 0;
  if (main_stack_bounds(main_low)) {
    record_guard_below(main_low, 0);
    return;
  }
  // Without a stack limit the bounds are only known to the thread library.
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
  void* stack_address = nullptr;
  size_t stack_size = 0;
  size_t guard_size = 0;
  ::pthread_attr_getstack(&attributes, &stack_address, &stack_size);
  ::pthread_attr_getguardsize(&attributes, &guard_size);
  ::pthread_attr_destroy(&attributes);
  record_guard_below(reinterpret_cast<uintptr_t>(stack_address), guard_size);
}

bool use_alternate_stack(void* memory, size_t size) {
  stack_t alternate{};
  alternate.ss_sp = memory;
  alternate.ss_size = size;
  return ::sigaltstack(&alternate, nullptr) == 0;
}

// The frame the kernel builds to deliver a signal grows with the processor's register state: a
// few KiB on x86-64 with AVX-512, far more on arm64 with large SVE or SME registers. Where the
// system says the static stack could not hold it and the handler, one that can is mapped.
size_t alternate_stack_size() {
  static const size_t size = [] {
    constexpr size_t kHandlerRoom = 16 * 1024;
    const long frame = ::sysconf(_SC_MINSIGSTKSZ);
    const size_t needed = frame > 0 ? static_cast<size_t>(frame) + kHandlerRoom : 0;
    return needed > kAlternateStackSize ? needed : kAlternateStackSize;
  }();
  return size;
}

bool static_stack_fits() { return alternate_stack_size() == kAlternateStackSize; }

// A mapped alternate stack in use, kept for the life of the process; none when none could be
// had (faults then keep their default action).
void map_alternate_stack() {
  void* memory = ::mmap(nullptr, alternate_stack_size(), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  if (!use_alternate_stack(memory, alternate_stack_size()))
    ::munmap(memory, alternate_stack_size());
}

}  // namespace

void guard_stack_of_main_thread() {
  record_main_guard_area();
  if (static_stack_fits())
    (void)use_alternate_stack(g_main_alternate_stack, kAlternateStackSize);
  else
    map_alternate_stack();
  install_handler_if_default(SIGSEGV);
  install_handler_if_default(SIGBUS);
}

}  // namespace zelvan
