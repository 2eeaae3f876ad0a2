#include <gtest/gtest.h>

#include "plccom/synplccom.h"
#include "sim/inprocess_socket.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/fake_clock.h"

namespace zentor::sim {
namespace {

using testing::Bytes;

// The product's protocol object against the simulator, through InProcessSocket.
class SimWithPlcCom : public ::testing::Test {
 protected:
  explicit SimWithPlcCom(CpmConfig config = {}) : sim(std::move(config), clock) {}
  std::unique_ptr<TSynOrvexL3> Connect() {
    PlcComEnv env;
    env.clock = &clock;
    env.make_socket = InProcessSocketFactory(sim, clock);
    env.local_host_ip = [](std::string& text) {
      text = "127.0.0.1";
      return true;
    };
    auto plc = std::make_unique<TSynOrvexL3>(env);
    EXPECT_EQ(plc->OpenCom("E", "127.0.0.1", 0, "0"), 0);
    return plc;
  }
  zentor::testing::FakeClock clock;
  CpmSimulator sim;
};

TEST_F(SimWithPlcCom, ConnectReadsValidBlocks) {
  auto plc = Connect();
  ASSERT_EQ(plc->ConnectPlc(), 1);
  EXPECT_TRUE(plc->ConfigValid);
  EXPECT_EQ(plc->CpuType(), 'B');
  EXPECT_EQ(plc->IdentBlock.Directory[0].Address, 0x1000u);
  EXPECT_EQ(plc->ConfigBlock.Length, 42);
  EXPECT_EQ(plc->SizeBlock.Field1, 0x00012345u);
  EXPECT_EQ(plc->AreaBlock.Header, 16);
  EXPECT_EQ(plc->SegmentBlock.Entries[4].Size, 0x0804);
  // Status request, identification, four memory reads.
  EXPECT_EQ(sim.requests().size(), 6u);
}

TEST_F(SimWithPlcCom, TunnelReachesTheModuleAndControlWordIsSeen) {
  SimModuleConfig config;
  config.position = 2;
  SimModule& module = sim.AddModule(config);
  auto plc = Connect();
  ASSERT_EQ(plc->SetControlWord(0x0041), 1);
  EXPECT_EQ(sim.control_words(), std::vector<uint16_t>{0x0041});
  std::vector<uint8_t> answer;
  ASSERT_EQ(plc->ExchangeMessage(0x30, testing::WriteBlock(0x82, 0x80000000, {1, 2, 3}), answer),
            1);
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
  TIdentBlock ident;
  ASSERT_EQ(plc->ReadIdent(ident), 1);
  const uint32_t waited = clock.TickCount() - before;
  EXPECT_GE(waited, 900u);
  EXPECT_LE(waited, 1200u);
}

}  // namespace
}  // namespace zentor::sim
