#include "ops/status.h"
