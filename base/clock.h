#pragma once

#include <chrono>
#include <cstdint>

namespace zentor {

// Millisecond tick count and sleep, behind an interface so tests can move time
// themselves and record every wait instead of sleeping it. The program's main
// passes the system's clock (platform/system_clock.h) down to everything that
// waits; nothing in the core reaches for a clock of its own.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps after about 49.7 days, so
  // callers compare ticks by unsigned 32-bit difference.
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// Milliseconds from `since` to `now` on the wrapping 32-bit tick count.
constexpr uint32_t TicksBetween(uint32_t since, uint32_t now) { return now - since; }

}  // namespace zentor
