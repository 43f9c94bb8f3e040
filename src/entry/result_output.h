#pragma once

#include "result/json.h"

namespace zelvan {

// Writes the compact text of `result` and a line feed to standard output, streaming large
// strings straight through. A failed write raises the internal failure
// "failed printing to stdout: {}".
void write_result_line(const ResultObject& result);

}  // namespace zelvan
