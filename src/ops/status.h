#pragma once

#include "cli/cli.h"

namespace zelvan {}
