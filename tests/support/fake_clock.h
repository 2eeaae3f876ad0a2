#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"

namespace zentor::testing {

// A clock that never sleeps: every sleep moves the tick count and is recorded.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint32_t start_tick = 0) : tick_(start_tick) {}

  uint32_t TickCount() override { return tick_; }
  void Sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    tick_ += static_cast<uint32_t>(duration.count());
    if (on_sleep) on_sleep(duration);
  }
  void Advance(std::chrono::milliseconds duration) {
    tick_ += static_cast<uint32_t>(duration.count());
  }
  std::chrono::milliseconds TotalSlept() const {
    std::chrono::milliseconds total{0};
    for (auto s : sleeps) total += s;
    return total;
  }

  std::vector<std::chrono::milliseconds> sleeps;
  // Lets a test react to a sleep, e.g. deliver a datagram while "waiting".
  std::function<void(std::chrono::milliseconds)> on_sleep;

 private:
  uint32_t tick_;
};

}  // namespace zentor::testing
