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
  const int64_t deadline = Counter() + CountsFor(duration.count());
  for (int64_t left = deadline - Counter(); left > 0; left = deadline - Counter()) {
    if (!WaitOnHighResolutionTimer(left)) SleepAtRaisedResolution(left);
  }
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
