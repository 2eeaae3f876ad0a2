#include "platform/system_clock_windows.h"

#include <windows.h>
#include <timeapi.h>

#include "platform/system_clock.h"

namespace zentor {
namespace {

// CreateWaitableTimerExW flag for a timer that is not rounded to the tick.
constexpr DWORD kHighResolutionTimerFlag = 0x00000002;
constexpr UINT kRaisedTimerPeriodMs = 1;
// Waitable timer due times count 100 ns units; negative means relative.
constexpr int64_t kTimerUnitsPerSecond = 10'000'000;
constexpr int64_t kMillisecondsPerSecond = 1000;
// The timer is set at most this much before a deadline; a timer that is
// later than that is taken as it is (the wait ends late, never early).
constexpr int64_t kMaxEarlyWakeMs = 2;
// The lateness is followed up fast (half of a later wait is taken) and down
// slowly (a sixteenth of an earlier one), so it stays near the late end of
// the timer's spread: most waits wake a little early and pass the rest
// yielding, few end late.
constexpr int64_t kLatenessRiseShift = 1;
constexpr int64_t kLatenessFallShift = 4;
// A wait that a wake may end waits on a condition up to this long before
// its end, a little more than two system ticks.
constexpr int64_t kCoarseWaitMarginMs = 40;

int64_t Counter() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// value * numerator / denominator without overflow for large values.
int64_t Scale(int64_t value, int64_t numerator, int64_t denominator) {
  return value / denominator * numerator + value % denominator * numerator / denominator;
}

}  // namespace

WindowsClock::WindowsClock(WaitMethod method)
    : high_resolution_timers_(method == WaitMethod::kHighResolutionTimer) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  counts_per_second_ = frequency.QuadPart;
  max_early_wake_counts_ = CountsFor(kMaxEarlyWakeMs);
}

WindowsClock::~WindowsClock() {
  if (period_raised_) ::timeEndPeriod(kRaisedTimerPeriodMs);
}

uint32_t WindowsClock::TickCount() {
  const int64_t ms = Scale(Counter(), kMillisecondsPerSecond, counts_per_second_);
  // Wraps after about 49.7 days like GetTickCount.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void WindowsClock::Sleep(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  SleepUntil(Counter() + CountsFor(duration.count()));
}

void WindowsClock::SleepUntil(int64_t deadline) {
  for (int64_t left = deadline - Counter(); left > 0; left = deadline - Counter()) {
    // Less left than the timer is late: the timer would overshoot, so the
    // rest is passed yielding the processor to any thread that is ready.
    const int64_t early = timer_lateness_.load(std::memory_order_relaxed);
    if (left <= early && high_resolution_timers_.load(std::memory_order_relaxed)) {
      ::SwitchToThread();
      continue;
    }
    const int64_t timer_start = Counter();
    if (WaitOnHighResolutionTimer(left - early)) {
      LearnTimerLateness(Counter() - timer_start - (left - early));
    } else {
      SleepAtRaisedResolution(left);
    }
  }
}

bool WindowsClock::SleepUnless(std::chrono::milliseconds duration,
                               const std::function<bool()>& stop) {
  // The end on the performance counter, which the tick count reads, so by
  // the tick count the wait never ends early.
  const int64_t deadline = Counter() + CountsFor(duration.count() > 0 ? duration.count() : 0);
  // The condition's wait is rounded to the system tick; the rest is passed
  // as Sleep passes it, unwoken, as it is shorter than one tick or two.
  const auto coarse_end =
      std::chrono::steady_clock::now() + duration - std::chrono::milliseconds(kCoarseWaitMarginMs);
  std::unique_lock<std::mutex> lock(wake_mutex_);
  while (true) {
    const uint64_t seen = wakes_;
    lock.unlock();
    if (stop && stop()) return false;
    lock.lock();
    if (!woken_.wait_until(lock, coarse_end, [&] { return wakes_ != seen; })) break;
  }
  lock.unlock();
  SleepUntil(deadline);
  return true;
}

void WindowsClock::Wake() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    ++wakes_;
  }
  woken_.notify_all();
}

void WindowsClock::LearnTimerLateness(int64_t late_counts) {
  if (late_counts < 0) late_counts = 0;
  if (late_counts > max_early_wake_counts_) late_counts = max_early_wake_counts_;
  // Threads that share the clock may both add their wait; either result is
  // a fair estimate.
  const int64_t known = timer_lateness_.load(std::memory_order_relaxed);
  const int64_t shift = late_counts > known ? kLatenessRiseShift : kLatenessFallShift;
  timer_lateness_.store(known + ((late_counts - known) >> shift), std::memory_order_relaxed);
}

int64_t WindowsClock::CountsFor(int64_t ms) const {
  return Scale(ms, counts_per_second_, kMillisecondsPerSecond);
}

// Waits about `counts` performance-counter counts on a timer of this wait's
// own, since threads share the clock. False when the system has no
// high-resolution timers or the wait failed.
bool WindowsClock::WaitOnHighResolutionTimer(int64_t counts) {
  if (!high_resolution_timers_.load(std::memory_order_relaxed)) return false;
  HANDLE timer =
      ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimerFlag, TIMER_ALL_ACCESS);
  if (timer == nullptr) {
    // Systems before Windows 10 version 1803 refuse the flag.
    if (::GetLastError() == ERROR_INVALID_PARAMETER) {
      high_resolution_timers_.store(false, std::memory_order_relaxed);
    }
    return false;
  }
  const int64_t units = Scale(counts, kTimerUnitsPerSecond, counts_per_second_);
  LARGE_INTEGER due;
  due.QuadPart = -(units > 0 ? units : 1);
  const bool waited = ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                      ::WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
  ::CloseHandle(timer);
  return waited;
}

void WindowsClock::SleepAtRaisedResolution(int64_t counts) {
  std::call_once(period_once_, [this] {
    period_raised_ = ::timeBeginPeriod(kRaisedTimerPeriodMs) == TIMERR_NOERROR;
  });
  // Whole milliseconds, rounded up; Sleep's loop checks the deadline.
  const int64_t ms =
      (counts * kMillisecondsPerSecond + counts_per_second_ - 1) / counts_per_second_;
  ::Sleep(static_cast<DWORD>(ms > 0 ? ms : 1));
}

Clock& SystemClock() {
  static WindowsClock clock;
  return clock;
}

}  // namespace zentor
