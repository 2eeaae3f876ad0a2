#include "base/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/env_var.h"

namespace zentor {
namespace {

TEST(Trace, CaptureReceivesWholeLinesAndRestoresPrevious) {
  std::vector<std::string> outer;
  ScopedTraceCapture outer_capture([&](std::string_view l) { outer.emplace_back(l); });
  {
    std::vector<std::string> inner;
    ScopedTraceCapture inner_capture([&](std::string_view l) { inner.emplace_back(l); });
    TraceF("connect(1) failed: %d", 111);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0], "connect(1) failed: 111");
  }
  Trace("after");
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0], "after");
}

TEST(Trace, EnvironmentPathAppendsOneLinePerTrace) {
  const std::string path = ::testing::TempDir() + "zentor_trace_test.txt";
  std::remove(path.c_str());
  testing::SetEnvVar("ZENTOR_TRACE", path.c_str());
  Trace("first");
  Trace("second");
  testing::UnsetEnvVar("ZENTOR_TRACE");
  Trace("dropped");
  std::ifstream in(path);
  std::string a, b, c;
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_EQ(a, "first");
  EXPECT_EQ(b, "second");
  EXPECT_FALSE(std::getline(in, c));
}

}  // namespace
}  // namespace zentor
