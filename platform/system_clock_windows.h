#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/clock.h"

namespace zentor {

// The Windows clock behind SystemClock(). Windows rounds Sleep and ordinary
// timer waits up to the system tick, by default 15.6 ms, which would stretch
// the 5 and 10 ms pauses of a run threefold and the 60 ms poll waits to
// 62.5 ms. Waits here therefore use a high-resolution waitable timer (Windows
// 10 version 1803 and later). Such a timer still ends a little late (under
// Wine 0.3 to 0.9 ms per wait, some 300 ms over a whole flash), so the clock
// learns how late its timer fires, sets it that much before the deadline and
// passes the rest, a fraction of a millisecond, yielding the processor; a
// timer that fires on time leaves nothing to pass that way, so the processor
// is barely used. Where the system has no such timer, the clock raises the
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
  // Waits on a condition that Wake signals until shortly before the end, and
  // passes the last few milliseconds as Sleep does, so the wait ends as
  // exactly as a Sleep and a wake is taken at once.
  bool SleepUnless(std::chrono::milliseconds duration, const std::function<bool()>& stop) override;
  void Wake() override;

 private:
  int64_t CountsFor(int64_t ms) const;
  // Waits until the performance counter reaches deadline.
  void SleepUntil(int64_t deadline);
  bool WaitOnHighResolutionTimer(int64_t counts);
  void SleepAtRaisedResolution(int64_t counts);
  void LearnTimerLateness(int64_t late_counts);

  int64_t counts_per_second_ = 1;
  std::atomic<bool> high_resolution_timers_;
  // How late the high-resolution timer fires, in counter counts: a running
  // mean of the last waits, at most kMaxEarlyWakeMs.
  std::atomic<int64_t> timer_lateness_{0};
  int64_t max_early_wake_counts_ = 0;
  std::once_flag period_once_;
  bool period_raised_ = false;
  std::mutex wake_mutex_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
};

}  // namespace zentor
