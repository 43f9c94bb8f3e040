#pragma once

#include <string_view>

#include "sys/deadline.h"
#include "sys/pipe_end.h"
#include "sys/process_handle.h"

namespace zelvan {

// Writes `payload` into the child's input, then closes it (also when the writing fails). A
// child that reads slowly gets all of it. Stops early, dropping the rest, once the child is
// seen to have ended (a descendant that inherited the input may hold it open, but nobody the
// caller knows of will read it), or at `cut_off`; a look at the child that fails never stops
// it. Write failures (EPIPE once nobody can read) end the delivery unreported: the child simply
// sees the end of its input.
void deliver_payload(PipeEnd input, std::string_view payload, ProcessHandle& child,
                     const Deadline& cut_off = Deadline::never());

}  // namespace zelvan
