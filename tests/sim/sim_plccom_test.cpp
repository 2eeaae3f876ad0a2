#include <gtest/gtest.h>

#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "sim/inprocess_socket.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/fake_clock.h"

namespace zentor::sim {
namespace {

using testing::Bytes;

// The product's CPM client against the simulator, through InProcessSocket.
class SimWithPlcCom : public ::testing::Test {
 protected:
  explicit SimWithPlcCom(CpmConfig config = {}) : sim(std::move(config), clock) {}
  std::unique_ptr<CpmClient> Connect() {
    LinkServices services;
    services.clock = &clock;
    services.make_socket = InProcessSocketFactory(sim, clock);
    OpenedLink opened = OpenLink("E", "127.0.0.1", 0, "0", services);
    EXPECT_EQ(opened.code, OpenCode::kOpen);
    return std::make_unique<CpmClient>(std::move(opened.link), clock);
  }
  zentor::testing::FakeClock clock;
  CpmSimulator sim;
};

TEST_F(SimWithPlcCom, ConnectReadsValidBlocks) {
  auto plc = Connect();
  ASSERT_TRUE(plc->ConnectPlc().ok());
  const CpmBlocks& blocks = plc->Blocks();
  EXPECT_TRUE(blocks.config_valid);
  EXPECT_EQ(plc->CpuType(), 'B');
  EXPECT_EQ(blocks.ident.directory[0].address, 0x1000u);
  EXPECT_EQ(blocks.config.length, 42);
  EXPECT_EQ(blocks.size.field1, 0x00012345u);
  EXPECT_EQ(blocks.area.header, 16);
  EXPECT_EQ(blocks.segment.entries[4].size, 0x0804);
  // Status request, identification, four memory reads.
  EXPECT_EQ(sim.requests().size(), 6u);
}

TEST_F(SimWithPlcCom, TunnelReachesTheModuleAndControlWordIsSeen) {
  SimModuleConfig config;
  config.position = 2;
  SimModule& module = sim.AddModule(config);
  auto plc = Connect();
  ASSERT_TRUE(plc->SendControlWord(0x0041).ok());
  EXPECT_EQ(sim.control_words(), std::vector<uint16_t>{0x0041});
  std::vector<uint8_t> answer;
  ASSERT_TRUE(plc->ExchangeMessage(0x30, testing::WriteBlock(0x82, 0x80000000, {1, 2, 3}), answer).ok());
  EXPECT_EQ(answer, Bytes{0xE5});
  EXPECT_EQ(module.memory()[2], 3);
}

TEST_F(SimWithPlcCom, LostAnswerCostsOneWaitOnTheInjectedClock) {
  FaultRule rule;
  rule.kind = FaultKind::kDropAnswer;
  rule.service = 0x01;
  rule.count = 1;
  sim.SetFaults({rule});
  auto plc = Connect();
  const uint32_t before = clock.TickCount();
  CpmIdentBlock ident;
  ASSERT_TRUE(plc->ReadIdent(ident).ok());
  const uint32_t waited = clock.TickCount() - before;
  EXPECT_GE(waited, 900u);
  EXPECT_LE(waited, 1200u);
}

}  // namespace
}  // namespace zentor::sim
