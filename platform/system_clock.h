#pragma once

#include "base/clock.h"

namespace zentor {

// The process's real clock (monotonic).
Clock& SystemClock();

}  // namespace zentor
