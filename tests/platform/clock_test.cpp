#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fake_clock.h"

#ifdef _WIN32
#include "platform/system_clock_windows.h"
#endif

namespace zentor {
namespace {

using std::chrono::milliseconds;

constexpr int kThreads = 4;
constexpr int kWaitsPerThread = 10;
constexpr int kWaitMs = 5;

// The real clocks of this system: the one every program uses and, on Windows,
// the one for systems without high-resolution timers.
std::vector<std::pair<std::string, Clock*>> RealClocks() {
  std::vector<std::pair<std::string, Clock*>> clocks = {{"system clock", &SystemClock()}};
#ifdef _WIN32
  static WindowsClock raised(WindowsClock::WaitMethod::kRaisedResolutionSleep);
  clocks.emplace_back("raised-resolution sleeps", &raised);
#endif
  return clocks;
}

// The waits a run uses: never shorter than asked by the clock's own tick count
// (that they are not rounded up to Windows' system tick only a benchmark can
// show, see bench/clock_bench.cpp).
TEST(SystemClock, WaitsLastAtLeastTheirTimeByTheTickCount) {
  for (const auto& [name, clock] : RealClocks()) {
    for (const int ms : {1, 5, 10, 50, 60}) {
      const uint32_t start = clock->TickCount();
      clock->Sleep(milliseconds(ms));
      EXPECT_GE(TicksBetween(start, clock->TickCount()), static_cast<uint32_t>(ms))
          << name << ", " << ms << " ms";
    }
  }
}

// A wait that a stop may end: a wake whose stop says no changes nothing (the
// wait lasts its whole time), a wake whose stop says yes ends it at once.
TEST(SystemClock, WakeEndsAWaitWhenItsStopSaysSo) {
  for (const auto& [name, clock] : RealClocks()) {
    std::atomic<bool> stop{false};
    std::thread waker([&stop, clock = clock] {
      std::this_thread::sleep_for(milliseconds(50));
      clock->Wake();
      std::this_thread::sleep_for(milliseconds(100));
      stop = true;
      clock->Wake();
    });
    uint32_t start = clock->TickCount();
    EXPECT_TRUE(clock->SleepUnless(milliseconds(100), [&stop] { return stop.load(); })) << name;
    EXPECT_GE(TicksBetween(start, clock->TickCount()), 100u) << name;
    start = clock->TickCount();
    EXPECT_FALSE(clock->SleepUnless(milliseconds(60000), [&stop] { return stop.load(); }))
        << name;
    waker.join();
    // The whole minute would have been a hang; the wake came after 150 ms.
    EXPECT_LT(TicksBetween(start, clock->TickCount()), 10000u) << name;
    EXPECT_FALSE(clock->SleepUnless(milliseconds(60000), [] { return true; })) << name;
  }
}

TEST(SystemClock, NoWaitForZeroOrNegativeDurations) {
  for (const auto& [name, clock] : RealClocks()) {
    const uint32_t start = clock->TickCount();
    clock->Sleep(milliseconds(0));
    clock->Sleep(milliseconds(-5));
    // A negative duration taken as unsigned would sleep for about 49 days.
    EXPECT_LT(TicksBetween(start, clock->TickCount()), 1000u) << name;
  }
}

TEST(SystemClock, ThreadsSharingTheClockEachWaitTheirWholeTime) {
  for (const auto& [name, clock] : RealClocks()) {
    std::vector<int> short_waits(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&short_waits, t, shared = clock] {
        for (int i = 0; i < kWaitsPerThread; ++i) {
          const uint32_t start = shared->TickCount();
          shared->Sleep(milliseconds(kWaitMs));
          if (TicksBetween(start, shared->TickCount()) < static_cast<uint32_t>(kWaitMs)) {
            ++short_waits[t];
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(short_waits[t], 0) << name << ", thread " << t;
  }
}

TEST(FakeClock, RecordsSleepsAndWrapsLikeTheRealCounter) {
  testing::FakeClock clock(0xFFFFFFF0u);
  clock.Sleep(milliseconds(500));
  EXPECT_EQ(clock.TickCount(), 500u - 16u);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0].count(), 500);
}

}  // namespace
}  // namespace zentor
