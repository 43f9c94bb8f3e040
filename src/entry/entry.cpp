#include "entry/entry.h"

namespace zelvan {

int run_tool_process(int, char**) { return 0; }

}  // namespace zelvan
