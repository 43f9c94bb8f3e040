// A child for the exec tests, driven by its arguments, which it carries out in order:
//   out TEXT | err TEXT          write TEXT to standard output / standard error
//   out-hex HEX | err-hex HEX    write the bytes spelled in hexadecimal
//   out-bytes N | err-bytes N    write N bytes of the pattern "abc...z" repeated
//   out-fill HEX N               write N copies of the byte spelled in hexadecimal
//   out-random N                 write N pseudo-random bytes (the same for every run); a
//                                negative N writes until the pipe fails
//   count-stdin                  read standard input to its end and write how many bytes came
//   mark PATH                    create the empty file PATH (proof of having got this far)
//   describe-stdin               write "pipe:", "null:" or "other:" for what standard input is,
//                                then everything read from it
//   env NAME                     write "NAME=value\n", or "NAME unset\n"
//   sleep MS                     sleep MS milliseconds
//   signal N                     send signal N to itself
//   stop                         stop itself (SIGSTOP)
//   sigchld                      write "SIGCHLD default\n", "SIGCHLD ignored\n" or "SIGCHLD
//                                caught\n": the disposition it started with
//   background MS PIDFILE        start a descendant that holds the output streams for MS
//                                milliseconds; its process id goes into PIDFILE
//   exit CODE                    exit with CODE (the default end is exit 0)
// Writes are unbuffered, so everything written before an abrupt end has reached its pipe.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helpers/lib/child_io.h"
#include "support/pattern.h"

namespace {

using zelvan::helpers::read_all;
using zelvan::helpers::sleep_ms;

void write_fully(int fd, const std::string& bytes) {
  zelvan::helpers::write_all_or_exit(fd, bytes, 120);
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string sigchld_disposition() {
  struct sigaction current {};
  ::sigaction(SIGCHLD, nullptr, &current);
  if (current.sa_handler == SIG_DFL) return "default";
  return current.sa_handler == SIG_IGN ? "ignored" : "caught";
}

void write_pattern(int fd, long long count) {
  std::string block;
  for (int i = 0; i < 26 * 2520; ++i) block.push_back(static_cast<char>('a' + i % 26));
  while (count > 0) {
    const long long part = std::min<long long>(count, static_cast<long long>(block.size()));
    write_fully(fd, block.substr(0, static_cast<size_t>(part)));
    count -= part;
  }
}

void write_fill(int fd, char byte, long long count) {
  const std::string block(1 << 20, byte);
  for (; count > 0; count -= static_cast<long long>(block.size()))
    write_fully(fd, block.substr(0, static_cast<size_t>(std::min<long long>(count, block.size()))));
}

void write_random(int fd, long long count) {
  const std::string block = zelvan::testing::drawn_bytes(1, 1 << 20);
  while (count != 0) {
    const size_t part =
        count < 0 ? block.size() : static_cast<size_t>(std::min<long long>(count, block.size()));
    write_fully(fd, block.substr(0, part));
    if (count > 0) count -= static_cast<long long>(part);
  }
}

long long count_all(int fd) {
  long long count = 0;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return count;
    count += n;
  }
}

std::string stdin_kind() {
  struct stat st;
  if (::fstat(0, &st) != 0) return "other";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return "null";
  return "other";
}

void start_background(long long ms, const char* pidfile) {
  // The descendant left behind is what this mode is for, so it is forked here: helper programs
  // are what the tool runs, and do not link the tests' support (run_in_child).
  const pid_t pid = ::fork();
  if (pid < 0) std::_Exit(121);
  if (pid == 0) {
    sleep_ms(ms);
    std::_Exit(0);
  }
  const int fd = ::open(pidfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::_Exit(122);
  write_fully(fd, std::to_string(pid));
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string action = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::_Exit(123);
      return argv[++i];
    };
    if (action == "out")
      write_fully(1, next());
    else if (action == "err")
      write_fully(2, next());
    else if (action == "out-hex")
      write_fully(1, from_hex(next()));
    else if (action == "err-hex")
      write_fully(2, from_hex(next()));
    else if (action == "out-bytes")
      write_pattern(1, std::stoll(next()));
    else if (action == "err-bytes")
      write_pattern(2, std::stoll(next()));
    else if (action == "out-fill") {
      const std::string byte = from_hex(next());
      write_fill(1, byte.empty() ? '\0' : byte[0], std::stoll(next()));
    } else if (action == "out-random")
      write_random(1, std::stoll(next()));
    else if (action == "count-stdin")
      write_fully(1, std::to_string(count_all(0)));
    else if (action == "mark") {
      const int fd = ::open(next().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) std::_Exit(124);
      ::close(fd);
    } else if (action == "describe-stdin")
      write_fully(1, stdin_kind() + ":" + read_all(0));
    else if (action == "env") {
      const std::string name = next();
      const char* value = std::getenv(name.c_str());
      write_fully(1, value ? name + "=" + value + "\n" : name + " unset\n");
    } else if (action == "sleep")
      sleep_ms(std::stoll(next()));
    else if (action == "signal")
      ::kill(::getpid(), std::stoi(next()));
    else if (action == "stop")
      ::raise(SIGSTOP);
    else if (action == "sigchld")
      write_fully(STDOUT_FILENO, "SIGCHLD " + sigchld_disposition() + "\n");
    else if (action == "background") {
      const long long ms = std::stoll(next());
      start_background(ms, next().c_str());
    } else if (action == "exit")
      return std::stoi(next());
    else
      std::_Exit(125);
  }
  return 0;
}
