// The USB link when the driver library cannot be used: run once with no
// driver library on the search path (though the double lies in the current
// folder), and once with a double that lacks one of the 14 entry points
// (ZENTOR_USB_PARTIAL_DOUBLE).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d2xx_loader.h"
#include "platform/link_check.h"
#include "platform/system_link_services.h"
#include "plccom/link_description.h"
#include "plccom/usb_stream.h"
#include "tests/support/env_var.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process_id.h"

namespace zentor {
namespace {

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(UsbNoDriver, OpenGivesOtherErrorAndCallsNothing) {
  const std::filesystem::path log =
      std::filesystem::path(::testing::TempDir()) /
      ("usb_no_driver_" + std::to_string(testing::ProcessId()) + ".log");
  std::filesystem::remove(log);
  testing::SetEnvVar("ZENTOR_D2XX_LOG", log.string().c_str());

  testing::FakeClock clock;
  LinkServices services = SystemLinkServices();
  services.clock = &clock;
  UsbSettings settings;
  settings.plc_addr = 5;
  auto link = MakeUsbLink(settings, services);
  EXPECT_EQ(link->Open(), (Status{StatusKind::kDriverUnusable, 18}));
  EXPECT_FALSE(ProcessD2xxLibrary().IsLoaded());
  const OpenedLink opened = OpenLink("U", "", 0, "5", services);
  EXPECT_EQ(opened.code, OpenCode::kLinkFailed);
  EXPECT_EQ(opened.status, (Status{StatusKind::kDriverUnusable, 18}));
  Answer answer;
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer).kind, StatusKind::kNotOpen);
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

// The check that zentor-tool makes before it uses a USB link names the
// library in a user's words, searched for where the link searches.
TEST(UsbNoDriver, TheLinkCheckNamesTheLibrary) {
#ifdef ZENTOR_USB_PARTIAL_DOUBLE
  const std::string why = " lacks entry points the USB link needs; see README";
#else
  const std::string why = " not found; see README";
#endif
  EXPECT_EQ(UsbDriverProblem(), kD2xxLibraryName + why);
  EXPECT_FALSE(ProcessD2xxLibrary().IsLoaded());
}

}  // namespace
}  // namespace zentor
