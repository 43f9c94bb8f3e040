/*
 * Makes a cgroup named after the test's process id, freezes and thaws its members and takes it
 * away again. make tries the v1 hierarchy, then v2, and `v2_` decides from then on which control
 * files and words are used. Exactly one object owns the directory: a move empties the path of the
 * source, and an empty path makes the destructor do nothing.
 */
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "helpers/lib/child_io.h"
#include "support/run_tool.h"

namespace zelvan::testing {

// A cgroup whose processes can be frozen: the v1 freezer where it is mounted, else a cgroup
// v2 group with cgroup.freeze. Removed on destruction, once empty.
class FreezableGroup {
 public:
  // The group, or why none could be made here.
  static std::optional<FreezableGroup> make(std::string& why_not) {
    const std::string name = "/zelvan-frozen-" + std::to_string(::getpid());
    if (::mkdir(("/sys/fs/cgroup/freezer" + name).c_str(), 0755) == 0)
      return FreezableGroup("/sys/fs/cgroup/freezer" + name, false);
    // Kept now, as the calls below may change errno.
    const std::string v1_error = std::strerror(errno);
    const std::string v2_root = cgroup2_mount();
    if (!v2_root.empty() && ::mkdir((v2_root + name).c_str(), 0755) == 0) {
      // Built before the check, so that its destructor removes the new directory when the check
      // fails.
      FreezableGroup group(v2_root + name, true);
      if (helpers::file_text(group.path_ + "/cgroup.freeze").empty()) {
        why_not = "cgroup v2 without cgroup.freeze";
        return std::nullopt;
      }
      return group;
    }
    why_not = "no freezer: /sys/fs/cgroup/freezer: " + v1_error + "; cgroup v2 at '" + v2_root +
              "': " + std::strerror(errno);
    return std::nullopt;
  }
  FreezableGroup(FreezableGroup&& other) noexcept : path_(std::move(other.path_)), v2_(other.v2_) {
    // A moved-from string may hold anything; cleared, it keeps the source's destructor off the
    // directory.
    other.path_.clear();
  }
  ~FreezableGroup() {
    if (path_.empty()) return;
    // Members left by a test that stopped early end first; a group with members cannot go.
    for (const std::string& member : lines_of(helpers::file_text(procs_file())))
      ::kill(std::atoi(member.c_str()), SIGKILL);
    // A frozen v1 member dies only once thawed. Killing first keeps members from running on after
    // the thaw.
    thaw();
    // Killed members take a moment to leave: up to 500 tries 10 ms apart, about 5 s. Any error but
    // EBUSY ends the tries.
    for (int i = 0; i < 500 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::string procs_file() const { return path_ + "/cgroup.procs"; }
  bool has_members() const { return !helpers::file_text(procs_file()).empty(); }
  bool freeze() { return write(v2_ ? "cgroup.freeze" : "freezer.state", v2_ ? "1" : "FROZEN"); }
  bool thaw() { return write(v2_ ? "cgroup.freeze" : "freezer.state", v2_ ? "0" : "THAWED"); }
  bool frozen() const {
    if (v2_)
      return helpers::file_text(path_ + "/cgroup.events").find("frozen 1") != std::string::npos;
    // The v1 state can read FREEZING for a while, so only the full word counts.
    return helpers::file_text(path_ + "/freezer.state") == "FROZEN\n";
  }

 private:
  FreezableGroup(std::string path, bool v2) : path_(std::move(path)), v2_(v2) {}

  static std::string cgroup2_mount() {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, rest;
    // getline takes the rest of the entry, so the next round starts at a new mount.
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
      if (type == "cgroup2") return point;
    }
    return "";
  }
  bool write(const std::string& file, const std::string& value) {
    std::ofstream out(path_ + "/" + file);
    out << value;
    // The kernel's refusal shows only when the bytes are written, so they must go out before the
    // stream is tested.
    out.flush();
    return static_cast<bool>(out);
  }

  std::string path_;
  bool v2_;
};

}  // namespace zelvan::testing
