#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace zentor {
namespace {

TEST(SystemClock, SleepAdvancesTickCount) {
  Clock& clock = SystemClock();
  const uint32_t start = clock.TickCount();
  clock.Sleep(std::chrono::milliseconds(20));
  EXPECT_GE(static_cast<uint32_t>(clock.TickCount() - start), 20u);
}

TEST(FakeClock, RecordsSleepsAndWrapsLikeTheRealCounter) {
  testing::FakeClock clock(0xFFFFFFF0u);
  clock.Sleep(std::chrono::milliseconds(500));
  EXPECT_EQ(clock.TickCount(), 500u - 16u);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0].count(), 500);
}

}  // namespace
}  // namespace zentor
