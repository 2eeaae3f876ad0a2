// Whole flashes over loopback UDP: the real CPM client and real clock
// against the simulator's UDP server, the module memory compared afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/posix_link_services.h"
#include "platform/system_clock.h"
#include "sim/udp_sim_server.h"
#include "tests/update/update_rig.h"
#include "update/flash_module.h"

namespace zentor::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A window without a display: waits sleep on the real clock.
class SleepingUi final : public FlashUi {
 public:
  void SetProgressMax(int64_t maximum) override { max = maximum; }
  void SetProgressPosition(int64_t value) override { position = value; }
  void StepProgress(int64_t delta) override { position += delta; }
  void ShowProgress() override {}
  void HideProgress() override {}
  std::string Caption() override { return "Zentor"; }
  bool ConfirmYesNo(const std::string&, const std::string&) override { return true; }
  void ShowResult(const std::string& text, const std::string&, ResultIcon) override {
    result = text;
  }
  void WaitProcessingMessages(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  int64_t max = 0;
  int64_t position = 0;
  std::string result;
};

TEST(FlashOverUdp, ModuleMemoryMatchesTheImage) {
  constexpr uint8_t kRack = 2;
  constexpr uint8_t kPosition = 5;
  auto simulator = std::make_unique<sim::CpmSimulator>(sim::CpmConfig{}, SystemClock());
  sim::SimModuleConfig module;
  module.rack = kRack;
  module.position = kPosition;
  module.busy_polls_after_block = 1;  // one extra 60 ms poll per block
  simulator->AddModule(module);
  sim::UdpSimServer server(std::move(simulator));
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;

  TempFolder folder;
  const Bytes image = PatternImage(450);
  const fs::path zpk = folder.path() / "io.zpk";
  WriteBytes(zpk, MakeZpk(0x0400, "IO-FW", "V3.00", 0, ImageToIntelHex(image)));

  OpenedLink opened = OpenLink("E", "127.0.0.1", server.port(), "0", PosixLinkServices());
  ASSERT_EQ(opened.code, OpenCode::kOpen);
  CpmClient plc(std::move(opened.link), SystemClock());
  ASSERT_TRUE(plc.ConnectPlc().ok());
  SleepingUi ui;
  RunState state;
  FlashModule(ui, plc, kRack, zpk.string(), kPosition, state, SystemClock());
  plc.Close();

  EXPECT_EQ(state.ResultCode, 0);
  EXPECT_EQ(ui.result, "Firmware write successful");
  EXPECT_EQ(ui.position, 3);
  server.WithSimulator([&](sim::CpmSimulator& cpm) {
    sim::SimModule* flashed = cpm.Module(kRack, kPosition);
    ASSERT_NE(flashed, nullptr);
    EXPECT_TRUE(flashed->closing_write_received());
    const auto memory = flashed->memory();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
    EXPECT_EQ(memory[image.size()], 0xFF);
    EXPECT_EQ(cpm.control_words(), (std::vector<uint16_t>{0x0041, 0x0041}));
  });
  server.Stop();
}

}  // namespace
}  // namespace zentor::testing
