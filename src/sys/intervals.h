#pragma once

#include <chrono>

namespace zelvan {

// The fixed cadences the operations keep where nothing wakes them sooner, side by side.

// The longest pause between two passes of exec's wait loop, and between two looks at the clock
// when the time limit has no timer to wake it.
inline constexpr std::chrono::milliseconds EXEC_POLL_INTERVAL{10};

// The pause before each liveness probe of kill's grace period; the grace is counted in these.
inline constexpr std::chrono::milliseconds KILL_POLL_INTERVAL{100};

// How often a delivery into a child's input looks again when it has nothing to wake it.
inline constexpr std::chrono::milliseconds DELIVERY_RECHECK_INTERVAL{10};

}  // namespace zelvan
