#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace zentor {

// Milliseconds from `since` to `now` on the wrapping 32-bit tick count.
constexpr uint32_t TicksBetween(uint32_t since, uint32_t now) { return now - since; }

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
  // A wait that a stop ends at once: stop is asked before the wait and again
  // each time the clock is woken (Wake) while it lasts, and when it says
  // true the wait ends there. A wake that stop does not take goes on to the
  // same end as without it. True when the whole time passed. The program's
  // clock is woken by every interruption (SIGINT, SIGTERM, Ctrl+C), so the
  // long waits of a run end as soon as the run is to stop.
  virtual bool SleepUnless(std::chrono::milliseconds duration, const std::function<bool()>& stop) {
    if (stop && stop()) return false;
    Sleep(duration);
    return true;
  }
  // SleepUnless in slices of at most `slice`, telling `waited` the time
  // waited so far after each (the whole duration after the last), so that a
  // long wait can be shown moving on. The slices end on the tick count's
  // marks from the start, so their sum does not drift from the duration.
  // True when the whole time passed.
  virtual bool SleepReporting(std::chrono::milliseconds duration,
                              const std::function<bool()>& stop, std::chrono::milliseconds slice,
                              const std::function<void(std::chrono::milliseconds)>& waited) {
    const int64_t total = duration.count() > 0 ? duration.count() : 0;
    const int64_t step = slice.count() > 0 ? slice.count() : total;
    const uint32_t start = TickCount();
    int64_t mark = 0;
    do {
      mark = std::min(total, mark + step);
      const int64_t elapsed = TicksBetween(start, TickCount());
      const auto rest = std::chrono::milliseconds(mark > elapsed ? mark - elapsed : 0);
      if (!SleepUnless(rest, stop)) return false;
      if (waited) waited(std::chrono::milliseconds(mark));
    } while (mark < total);
    return true;
  }
  // Has every SleepUnless that is going on ask its stop again now. Safe
  // from any thread, but not from a signal handler.
  virtual void Wake() {}
};

}  // namespace zentor
