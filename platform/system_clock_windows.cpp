#include "platform/system_clock.h"

#include <windows.h>
#include <timeapi.h>

#include <atomic>
#include <mutex>

namespace zentor {
namespace {

// Windows rounds Sleep and ordinary timer waits up to the system tick, by
// default 15.6 ms, which would stretch the 5 and 10 ms pauses of a run
// threefold and the 60 ms poll waits to 62.5 ms. Waits here therefore use a
// high-resolution waitable timer (Windows 10 version 1803 and later). Where
// the system has none, the clock raises the timer resolution to 1 ms for the
// rest of its life and sleeps. Either way a wait ends at its deadline on the
// performance counter, the same counter the tick count reads, so a wait never
// ends early by the tick count.

// CreateWaitableTimerExW flag for a timer that is not rounded to the tick.
constexpr DWORD kHighResolutionTimerFlag = 0x00000002;
constexpr UINT kRaisedTimerPeriodMs = 1;
// Waitable timer due times count 100 ns units; negative means relative.
constexpr LONGLONG kTimerUnitsPerSecond = 10'000'000;
constexpr LONGLONG kMillisecondsPerSecond = 1000;

class WindowsClock final : public Clock {
 public:
  WindowsClock() {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    counts_per_second_ = frequency.QuadPart;
  }

  ~WindowsClock() override {
    if (period_raised_) ::timeEndPeriod(kRaisedTimerPeriodMs);
  }

  WindowsClock(const WindowsClock&) = delete;
  WindowsClock& operator=(const WindowsClock&) = delete;

  uint32_t TickCount() override {
    const LONGLONG counts = Counter();
    const LONGLONG ms = counts / counts_per_second_ * kMillisecondsPerSecond +
                        counts % counts_per_second_ * kMillisecondsPerSecond / counts_per_second_;
    // Wraps after about 49.7 days like GetTickCount.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
  }

  void Sleep(std::chrono::milliseconds duration) override {
    if (duration.count() <= 0) return;
    const LONGLONG deadline = Counter() + CountsFor(duration.count());
    for (LONGLONG left = deadline - Counter(); left > 0; left = deadline - Counter()) {
      if (!WaitOnHighResolutionTimer(left)) SleepAtRaisedResolution(left);
    }
  }

 private:
  static LONGLONG Counter() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
  }

  LONGLONG CountsFor(LONGLONG ms) const {
    return ms / kMillisecondsPerSecond * counts_per_second_ +
           ms % kMillisecondsPerSecond * counts_per_second_ / kMillisecondsPerSecond;
  }

  // Waits about `counts` performance-counter counts on a timer of this wait's
  // own (the clock is shared by threads). False when the system has no
  // high-resolution timers or the wait failed.
  bool WaitOnHighResolutionTimer(LONGLONG counts) {
    if (!high_resolution_timers_.load(std::memory_order_relaxed)) return false;
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimerFlag,
                                            TIMER_ALL_ACCESS);
    if (timer == nullptr) {
      // Systems before Windows 10 version 1803 refuse the flag.
      if (::GetLastError() == ERROR_INVALID_PARAMETER) {
        high_resolution_timers_.store(false, std::memory_order_relaxed);
      }
      return false;
    }
    const LONGLONG units = counts / counts_per_second_ * kTimerUnitsPerSecond +
                           counts % counts_per_second_ * kTimerUnitsPerSecond / counts_per_second_;
    LARGE_INTEGER due;
    due.QuadPart = -(units > 0 ? units : 1);
    const bool waited = ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                        ::WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
    ::CloseHandle(timer);
    return waited;
  }

  void SleepAtRaisedResolution(LONGLONG counts) {
    std::call_once(period_once_, [this] {
      period_raised_ = ::timeBeginPeriod(kRaisedTimerPeriodMs) == TIMERR_NOERROR;
    });
    // Whole milliseconds, rounded up; the loop in Sleep checks the deadline.
    const LONGLONG ms = (counts * kMillisecondsPerSecond + counts_per_second_ - 1) / counts_per_second_;
    ::Sleep(static_cast<DWORD>(ms > 0 ? ms : 1));
  }

  LONGLONG counts_per_second_ = 1;
  std::atomic<bool> high_resolution_timers_{true};
  std::once_flag period_once_;
  bool period_raised_ = false;
};

}  // namespace

Clock& SystemClock() {
  static WindowsClock clock;
  return clock;
}

}  // namespace zentor
