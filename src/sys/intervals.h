#pragma once

#include <chrono>

namespace zelvan {

// The fixed cadences the operations keep where nothing wakes them sooner, side by side. The
// README, the pages under doc/ and the manual page state them; a test holds each against these.

// The longest pause between two passes of exec's wait loop.
inline constexpr std::chrono::milliseconds EXEC_POLL_INTERVAL{10};

// The pause before each liveness probe of kill's grace period; the grace is counted in these.
inline constexpr std::chrono::milliseconds KILL_POLL_INTERVAL{100};

// How long a stream may stay open after the child that wrote it has been reaped, so that a
// background descendant that inherited it cannot hold the result back. A quarter second covers
// what commonly still arrives then (the last write of a pipeline stage or subshell that ends
// with the child, on a loaded machine), while a caller whose command leaves a daemon behind
// loses little per run; a child whose streams close with it never waits for it at all.
inline constexpr std::chrono::milliseconds DRAIN_GRACE{250};

// How often a wait looks again at what nothing can wake it for: a descriptor that could not be
// had (no pidfd, no pipe for a notice), or, where every way to wait on descriptors is refused,
// all of them. Short enough that a child's end or an arriving byte is seen about as soon as
// exec's wait loop would see it anyway.
inline constexpr std::chrono::milliseconds LOOK_AGAIN_INTERVAL{10};

// How long exec waits for its child to end after SIGKILL before it leaves it unreaped: a child
// that cannot die yet (in a frozen cgroup, or in uninterruptible sleep on a hung file system)
// must not hold the answer for as long as it is stuck, while a child that can die does so
// within microseconds, however loaded the machine.
inline constexpr std::chrono::milliseconds KILLED_CHILD_REAP_BOUND{250};

}  // namespace zelvan
