// A wait in slices on a clock that only sleeps: each slice told, the slices
// ending on their marks from the start however late each sleep wakes, and a
// stop ending the wait between two slices.

#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace zentor {
namespace {

using std::chrono::milliseconds;

// Every sleep lasts 3 ms longer than asked, as a system's sleeps do.
class LateClock final : public Clock {
 public:
  uint32_t TickCount() override { return tick; }
  void Sleep(milliseconds duration) override {
    tick += static_cast<uint32_t>(duration.count()) + kLateMs;
  }
  static constexpr uint32_t kLateMs = 3;
  uint32_t tick = 0xFFFFFF00u;  // wraps during the wait
};

TEST(ClockSlices, EachSliceIsToldAndTheWaitDoesNotDrift) {
  struct Case {
    int64_t duration_ms;
    int64_t slice_ms;
    std::vector<int64_t> told;
  };
  for (const Case& c : {
           Case{1000, 100, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
           Case{250, 100, {100, 200, 250}},
           Case{60, 100, {60}},
           Case{0, 100, {0}},
       }) {
    LateClock clock;
    const uint32_t start = clock.tick;
    std::vector<int64_t> told;
    EXPECT_TRUE(clock.SleepReporting(milliseconds(c.duration_ms), nullptr,
                                     milliseconds(c.slice_ms),
                                     [&told](milliseconds waited) { told.push_back(waited.count()); }));
    EXPECT_EQ(told, c.told) << c.duration_ms;
    // Only the last sleep's lateness is left over.
    EXPECT_EQ(TicksBetween(start, clock.tick), c.duration_ms + LateClock::kLateMs) << c.duration_ms;
  }
}

TEST(ClockSlices, StopEndsTheWaitBetweenTwoSlices) {
  LateClock clock;
  const uint32_t start = clock.tick;
  std::vector<int64_t> told;
  const bool whole = clock.SleepReporting(
      milliseconds(5000), [&told] { return told.size() == 3; }, milliseconds(100),
      [&told](milliseconds waited) { told.push_back(waited.count()); });
  EXPECT_FALSE(whole);
  EXPECT_EQ(told, (std::vector<int64_t>{100, 200, 300}));
  EXPECT_LT(TicksBetween(start, clock.tick), 400u);
}

}  // namespace
}  // namespace zentor
