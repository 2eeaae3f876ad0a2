// A whole session over loopback UDP: the real links, CPM client and clock
// against the simulator's UDP server, the module memory compared afterwards.

#include <gtest/gtest.h>

#include "platform/system_link_services.h"
#include "platform/system_clock.h"
#include "sim/udp_sim_server.h"
#include "tests/update/update_rig.h"
#include "update/flash_session.h"

namespace zentor::testing {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FlashOverUdp, ModuleMemoryMatchesTheImage) {
  constexpr uint8_t kRack = 2;
  constexpr uint8_t kPosition = 5;
  auto simulator = std::make_unique<sim::CpmSimulator>(sim::CpmConfig{}, SystemClock());
  sim::SimModuleConfig module;
  module.rack = kRack;
  module.position = kPosition;
  module.busy_polls_after_block = 1;  // one extra 60 ms poll per block
  module.ident_after = "IO-FW V3.00";    // the written file's, as a module reports it
  simulator->AddModule(module);
  sim::UdpSimServer server(std::move(simulator));
  const sim::SimStartError started = server.Start("127.0.0.1", 0);
  ASSERT_TRUE(started.ok()) << started.detail;

  const Bytes bytes = PatternImage(450);
  const FirmwareImage image = ImageOf(bytes, 0, "IO-FW V3.00");
  Timeline timeline;
  RecordingObserver observer(timeline);
  const LinkServices services = SystemLinkServices();
  const uint16_t port = server.port();
  FlashSession session(image, FlashSlot{kRack, kPosition}, SystemClock(), observer);
  const FlashResult result =
      session.Run([&] { return OpenLink("E", "127.0.0.1", port, "0", services); });

  EXPECT_TRUE(result.ok()) << FlashResultText(result, FlashSlot{kRack, kPosition});
  EXPECT_EQ(observer.position, 3);
  server.WithSimulator([&](sim::CpmSimulator& cpm) {
    sim::SimModule* flashed = cpm.Module(kRack, kPosition);
    ASSERT_NE(flashed, nullptr);
    EXPECT_TRUE(flashed->closing_write_received());
    const auto memory = flashed->memory();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory.begin()));
    EXPECT_EQ(memory[bytes.size()], 0xFF);
    EXPECT_EQ(cpm.control_words(), (std::vector<uint16_t>{0x0041, 0x0041}));
  });
  server.Stop();
}

}  // namespace
}  // namespace zentor::testing
