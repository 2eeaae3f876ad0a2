// The system's limit of open files, raised as far as it allows.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/open_file_limit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace zentor {
namespace {

#ifndef _WIN32
// A soft limit below the hard one is raised to it, and the limit in force
// is what the call returns.
TEST(OpenFileLimit, SoftLimitRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 128) GTEST_SKIP() << "a hard limit of " << before.rlim_max;
  rlimit lowered = before;
  lowered.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  SystemOpenFileLimit limit;
  const std::optional<size_t> files = limit.RaiseToMost();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_GT(after.rlim_cur, 100u);
  if (after.rlim_cur == RLIM_INFINITY) {
    EXPECT_FALSE(files);
  } else {
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, after.rlim_cur);
  }
#ifdef __linux__
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
#endif
  // Raising again changes nothing.
  EXPECT_EQ(limit.RaiseToMost(), files);
  ::setrlimit(RLIMIT_NOFILE, &before);
}
#else
// The C library's streams are raised to enough for every channel's one; the
// other files are handles, which no limit counts.
TEST(OpenFileLimit, StreamsRaisedToEnoughForEveryChannel) {
  SystemOpenFileLimit limit;
  const std::optional<size_t> files = limit.RaiseToMost();
  EXPECT_GE(_getmaxstdio(), 2048);
  EXPECT_FALSE(files);
}
#endif

}  // namespace
}  // namespace zentor
