#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/fake_clock.h"

namespace zentor {
namespace {

using std::chrono::milliseconds;

// The waits a run uses: never shorter than asked by the clock's own tick count
// (on Windows an ordinary sleep is rounded to the system tick instead, which
// only a benchmark can show; see bench/clock_bench.cpp).
TEST(SystemClock, WaitsLastAtLeastTheirTimeByTheTickCount) {
  Clock& clock = SystemClock();
  for (const int ms : {1, 5, 10, 50, 60}) {
    const uint32_t start = clock.TickCount();
    clock.Sleep(milliseconds(ms));
    EXPECT_GE(TicksBetween(start, clock.TickCount()), static_cast<uint32_t>(ms)) << ms << " ms";
  }
}

TEST(SystemClock, NoWaitForZeroOrNegativeDurations) {
  Clock& clock = SystemClock();
  const uint32_t start = clock.TickCount();
  clock.Sleep(milliseconds(0));
  clock.Sleep(milliseconds(-5));
  // A negative duration taken as unsigned would sleep for about 49 days.
  EXPECT_LT(TicksBetween(start, clock.TickCount()), 1000u);
}

constexpr int kThreads = 4;
constexpr int kWaitsPerThread = 10;
constexpr int kWaitMs = 5;

TEST(SystemClock, ThreadsSharingTheClockEachWaitTheirWholeTime) {
  std::vector<int> short_waits(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&short_waits, t] {
      Clock& clock = SystemClock();
      for (int i = 0; i < kWaitsPerThread; ++i) {
        const uint32_t start = clock.TickCount();
        clock.Sleep(milliseconds(kWaitMs));
        if (TicksBetween(start, clock.TickCount()) < static_cast<uint32_t>(kWaitMs)) {
          ++short_waits[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(short_waits[t], 0) << "thread " << t;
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
