#pragma once

namespace zelvan {

// How a child ended, decoded once from its wait status where it is reaped: it exited with a
// code, or a signal ended it (and it may have dumped core).
class ChildEnd {
 public:
  static ChildEnd exited(int code) { return ChildEnd(Kind::Exited, code, false); }
  static ChildEnd signalled(int signal, bool dumped_core = false) {
    return ChildEnd(Kind::Signalled, signal, dumped_core);
  }
  // The end a wait status of a terminated child tells (waitpid(2)).
  static ChildEnd from_wait_status(int status);

  bool exited() const { return kind_ == Kind::Exited; }
  bool signalled() const { return kind_ == Kind::Signalled; }
  // The exit code, 0 to 255; only meaningful when exited().
  int exit_code() const { return exited() ? value_ : -1; }
  // The signal's number; only meaningful when signalled().
  int signal() const { return signalled() ? value_ : 0; }
  bool dumped_core() const { return dumped_core_; }

  bool operator==(const ChildEnd&) const = default;

 private:
  enum class Kind { Exited, Signalled };
  ChildEnd(Kind kind, int value, bool dumped_core)
      : kind_(kind), value_(value), dumped_core_(dumped_core) {}

  Kind kind_;
  int value_;
  bool dumped_core_;
};

}  // namespace zelvan
