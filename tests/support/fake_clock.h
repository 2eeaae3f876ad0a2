#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace zentor::testing {

// A clock that never sleeps: every sleep moves the tick count and is recorded.
// Events set to happen at a tick (an interruption arriving) run during the
// sleep that spans that tick; a SleepUnless then asks its stop, as the
// program's clock does when an interruption wakes it, and ends there when
// stop says so (recorded as the part it slept).
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint32_t start_tick = 0) : tick_(start_tick) {}

  uint32_t TickCount() override { return tick_; }
  void Sleep(std::chrono::milliseconds duration) override { SleepUnless(duration, nullptr); }
  bool SleepUnless(std::chrono::milliseconds duration, const std::function<bool()>& stop) override {
    if (on_sleep_begins) on_sleep_begins(duration);
    if (stop && stop()) return false;
    const uint32_t start = tick_;
    if (!Pass(Ms(duration), stop)) {
      Record(std::chrono::milliseconds(tick_ - start));
      return false;
    }
    Record(duration);
    return true;
  }
  // Moves on slice by slice and tells each, but records the wait once, as
  // the one wait it was asked for.
  bool SleepReporting(std::chrono::milliseconds duration, const std::function<bool()>& stop,
                      std::chrono::milliseconds slice,
                      const std::function<void(std::chrono::milliseconds)>& waited) override {
    if (on_sleep_begins) on_sleep_begins(duration);
    if (stop && stop()) return false;
    const uint32_t start = tick_;
    const uint32_t total = Ms(duration);
    const uint32_t step = slice.count() > 0 ? Ms(slice) : total;
    uint32_t mark = 0;
    do {
      const uint32_t next = std::min(total, mark + step);
      if (!Pass(next - mark, stop)) {
        Record(std::chrono::milliseconds(tick_ - start));
        return false;
      }
      mark = next;
      if (waited) waited(std::chrono::milliseconds(mark));
    } while (mark < total);
    Record(duration);
    return true;
  }
  void Advance(std::chrono::milliseconds duration) {
    tick_ += static_cast<uint32_t>(duration.count());
  }
  // event runs once the clock reaches tick (in a sleep that spans it).
  void At(uint32_t tick, std::function<void()> event) {
    events_.emplace_back(tick, std::move(event));
    std::stable_sort(events_.begin(), events_.end(), [this](const auto& a, const auto& b) {
      return a.first - tick_ < b.first - tick_;
    });
  }
  std::chrono::milliseconds TotalSlept() const {
    std::chrono::milliseconds total{0};
    for (auto s : sleeps) total += s;
    return total;
  }

  std::vector<std::chrono::milliseconds> sleeps;
  // Lets a test react to a sleep, e.g. deliver a datagram while "waiting".
  std::function<void(std::chrono::milliseconds)> on_sleep;
  // Called as each sleep begins, with the time it asks for.
  std::function<void(std::chrono::milliseconds)> on_sleep_begins;

 private:
  void Record(std::chrono::milliseconds slept) {
    sleeps.push_back(slept);
    if (on_sleep) on_sleep(slept);
  }

  static uint32_t Ms(std::chrono::milliseconds duration) {
    return static_cast<uint32_t>(std::max<int64_t>(duration.count(), 0));
  }
  // Moves the tick count on by milliseconds, running the events in that
  // span; false when stop said yes after one (the tick count stays there).
  bool Pass(uint32_t milliseconds, const std::function<bool()>& stop) {
    const uint32_t start = tick_;
    const uint32_t end = start + milliseconds;
    while (!events_.empty() && events_.front().first - start <= end - start) {
      const auto event = std::move(events_.front());
      events_.erase(events_.begin());
      tick_ = event.first;
      event.second();
      if (stop && stop()) return false;
    }
    tick_ = end;
    return true;
  }

  uint32_t tick_;
  std::vector<std::pair<uint32_t, std::function<void()>>> events_;
};

}  // namespace zentor::testing
