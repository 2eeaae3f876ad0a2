#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/clock.h"

namespace zentor {

// The Windows clock behind SystemClock(). Windows rounds Sleep and ordinary
// timer waits up to the system tick, by default 15.6 ms, which would stretch
// the 5 and 10 ms pauses of a run threefold and the 60 ms poll waits to
// 62.5 ms. Waits here therefore use a high-resolution waitable timer (Windows
// 10 version 1803 and later). Where the system has none, the clock raises the
// timer resolution to 1 ms for the rest of its life and sleeps. Either way a
// wait ends at its deadline on the performance counter, the counter the tick
// count reads, so by the tick count a wait never ends early. Safe to share
// between threads.
class WindowsClock final : public Clock {
 public:
  enum class WaitMethod {
    kHighResolutionTimer,   // where the system has one, else as below
    kRaisedResolutionSleep  // Sleep with the timer resolution raised
  };

  explicit WindowsClock(WaitMethod method = WaitMethod::kHighResolutionTimer);
  ~WindowsClock() override;
  WindowsClock(const WindowsClock&) = delete;
  WindowsClock& operator=(const WindowsClock&) = delete;

  uint32_t TickCount() override;
  void Sleep(std::chrono::milliseconds duration) override;

 private:
  int64_t CountsFor(int64_t ms) const;
  bool WaitOnHighResolutionTimer(int64_t counts);
  void SleepAtRaisedResolution(int64_t counts);

  int64_t counts_per_second_ = 1;
  std::atomic<bool> high_resolution_timers_;
  std::once_flag period_once_;
  bool period_raised_ = false;
};

}  // namespace zentor
