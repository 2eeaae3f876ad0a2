#pragma once

#include <chrono>
#include <cstdint>

namespace zentor {

// Millisecond tick count and sleep, behind an interface so tests can move time
// themselves and record every wait instead of sleeping it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps after about 49.7 days, so
  // callers compare ticks by unsigned 32-bit difference.
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The process's real clock (monotonic).
Clock& SystemClock();

}  // namespace zentor
