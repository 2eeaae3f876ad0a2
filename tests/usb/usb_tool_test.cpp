// zentor-tool's flash over the USB link, in this process, against the driver
// library double (libftd2xx.so found through LD_LIBRARY_PATH, a CPM with one
// module at 0:1 behind the adapter), on a clock that never sleeps.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/d2xx_loader.h"
#include "platform/link_check.h"
#include "tests/support/env_var.h"
#include "tests/tools/fleet_rig.h"

namespace zentor::testing {
namespace {

class UsbToolTest : public ToolRig {
 protected:
  UsbToolTest() { UnsetEnvVar("ZENTOR_D2XX_DOUBLE"); }
  ~UsbToolTest() override { ProcessD2xxLibrary().Unload(); }
};

TEST_F(UsbToolTest, TheDriverLibraryServes) { EXPECT_EQ(UsbDriverProblem(), ""); }

// Targets on the one adapter are worked one after the other, like modules
// behind one CPM; a module that is not there fails its own target only.
TEST_F(UsbToolTest, FlashesThroughTheAdapter) {
  // The family of the driver double's modules.
  const std::string file = Firmware("io.zpk", "ZSIM-IO16", "V2.00");
  const CommandRun one = Command("flash", {file, "--cpm", "U:5", "--module", "0:1", "--json",
                                           "--log", (dir_ / "log").string()});
  EXPECT_EQ(one.code, 0) << one.err;
  const auto record = nlohmann::json::parse(one.out);
  EXPECT_EQ(record["result"], "written");
  EXPECT_EQ(record["cpm"], "U:5");
  EXPECT_TRUE(record["port"].is_null());
  EXPECT_EQ(record["ident_before"], "ZSIM-IO16 V1.00");

  const fs::path plan = dir_ / "plan.csv";
  WriteText(plan, "cpm,rack,pos,firmware\nU:5,0,2,io.zpk\nU:5,0,1,io.zpk\n");
  const CommandRun both =
      Command("flash", {"--plan", plan.string(), "--jobs", "4", "--log", (dir_ / "log").string()});
  EXPECT_EQ(both.code, 4) << both.err;
  // The second line began after the first had ended.
  const size_t first_end = both.err.find("line 2: U:5 module 0:2: failed");
  const size_t second_begin = both.err.find("line 3: U:5 module 0:1: begins");
  ASSERT_NE(first_end, std::string::npos) << both.err;
  ASSERT_NE(second_begin, std::string::npos) << both.err;
  EXPECT_LT(first_end, second_begin);
  EXPECT_NE(both.err.find("line 3: U:5 module 0:1: written"), std::string::npos) << both.err;
}

}  // namespace
}  // namespace zentor::testing
