// The USB link when the driver library cannot be used: run once with no
// libftd2xx.so on the search path, and once with a double that lacks one of
// the 14 entry points (ZENTOR_USB_PARTIAL_DOUBLE).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d2xx_loader.h"
#include "plccom/synplccom.h"
#include "tests/support/fake_clock.h"

namespace zentor {
namespace {

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(UsbNoDriver, OpenGivesOtherErrorAndCallsNothing) {
  const std::filesystem::path log = std::filesystem::path(::testing::TempDir()) /
                                    ("usb_no_driver_" + std::to_string(getpid()) + ".log");
  std::filesystem::remove(log);
  setenv("ZENTOR_D2XX_LOG", log.c_str(), 1);

  testing::FakeClock clock;
  PlcComEnv env = DefaultPlcComEnv();
  env.clock = &clock;
  TSynPlcCom com(env);
  EXPECT_EQ(com.OpenComUsb(5), 18u);
  EXPECT_FALSE(ProcessD2xxLibrary().IsLoaded());
  EXPECT_EQ(com.OpenCom("U", "", 0, "5"), 1);
  EXPECT_EQ(com.LinkKind, 'O');
  EXPECT_FALSE(com.Communic(kServiceIdent));
  EXPECT_TRUE(clock.sleeps.empty());

  const std::vector<std::string> lines = ReadLines(log);
#ifdef ZENTOR_USB_PARTIAL_DOUBLE
  // Loaded twice, released at once each time; no entry point was called.
  EXPECT_EQ(lines, (std::vector<std::string>{"load", "unload", "load", "unload"}));
#else
  EXPECT_TRUE(lines.empty());
#endif
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace zentor
