#include <gtest/gtest.h>

#include "plccom/frame.h"
#include "sim/cpm_simulator.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/fake_clock.h"

namespace zentor::sim {
namespace {

using testing::AnswerData;
using testing::Bytes;
using testing::Datagram;
using testing::LongRequest;

// Request frames as the product sends them (own address 0x7D, CPM 0x00).
const Bytes kStatusRequest{0x10, 0x00, 0x7D, 0x69, 0xE6, 0x16};
const Bytes kIdentRequest{0x68, 0x04, 0x04, 0x68, 0x00, 0x7D, 0x6C, 0x01, 0xEA, 0x16};
const Bytes kReadConfigRequest{0x68, 0x09, 0x09, 0x68, 0x00, 0x7D, 0x6C, 0x02,
                               0x2A, 0x00, 0x00, 0x10, 0x00, 0x25, 0x16};

uint16_t Big16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t Big32(const Bytes& b, size_t at) {
  return uint32_t{Big16(b, at)} << 16 | Big16(b, at + 2);
}

class CpmTest : public ::testing::Test {
 protected:
  std::vector<Packet> Send(uint16_t number, const Bytes& frame) {
    return sim.HandleDatagram(Datagram(number, frame));
  }
  zentor::testing::FakeClock clock{1000};
  CpmSimulator sim{CpmConfig{}, clock};
};

TEST_F(CpmTest, AnswersStatusRequestWithShortFrame) {
  const auto answers = Send(0x0201, kStatusRequest);
  ASSERT_EQ(answers.size(), 1u);
  // Header echoes the number, 0x02, frame length 6; short frame from 0 to 0x7D.
  EXPECT_EQ(answers[0],
            (Bytes{0x01, 0x02, 0x02, 0x00, 0x00, 0x06, 0x10, 0x7D, 0x00, 0x00, 0x7D, 0x16}));
}

TEST_F(CpmTest, StatusAnswerKindsAreConfigurable) {
  CpmConfig config;
  config.status_fc = 0x08;
  CpmSimulator fc08(config, clock);
  EXPECT_EQ(fc08.HandleFrame(kStatusRequest)[0], (Bytes{0x10, 0x7D, 0x00, 0x08, 0x85, 0x16}));
  config.status_answer = FdlStatusAnswer::kAcknowledge;
  CpmSimulator ack(config, clock);
  EXPECT_EQ(ack.HandleFrame(kStatusRequest)[0], (Bytes{0xE5}));
}

TEST_F(CpmTest, IdentificationBlockIsValidAndPadded) {
  const auto answers = Send(1, kIdentRequest);
  ASSERT_EQ(answers.size(), 1u);
  const Bytes& d = answers[0];
  // 6 + 77-byte frame is odd: one pad byte, length field still 77.
  ASSERT_EQ(d.size(), 84u);
  EXPECT_EQ(d[4], 0x00);
  EXPECT_EQ(d[5], 77);
  EXPECT_EQ(d.back(), 0x00);
  EXPECT_EQ((Bytes(d.begin() + 6, d.begin() + 13)),
            (Bytes{0x68, 0x47, 0x47, 0x68, 0x7D, 0x00, 0x08}));
  const Bytes ident = AnswerData(d);
  ASSERT_EQ(ident.size(), 68u);
  EXPECT_EQ(ident[0], 68);
  EXPECT_EQ(Crc16(ident.data(), ident.size()), 0);
  EXPECT_EQ(ident[11], 'B');
  EXPECT_EQ(Big32(ident, 18), 0x1000u);
  EXPECT_EQ(Big16(ident, 22), 42);
  EXPECT_EQ(Big32(ident, 18 + 18), 0x1300u);
  EXPECT_EQ(Big16(ident, 22 + 18), 30);
  uint8_t sum = 0;
  for (size_t i = 10; i < 6 + 75; ++i) sum = static_cast<uint8_t>(sum + d[i]);
  EXPECT_EQ(d[6 + 75], sum);
  EXPECT_EQ(d[6 + 76], 0x16);
}

TEST_F(CpmTest, ParameterBlocksStandAtTheDirectoryAddresses) {
  const Bytes config = AnswerData(Send(1, kReadConfigRequest).at(0));
  ASSERT_EQ(config.size(), 42u);
  EXPECT_EQ(Big16(config, 0), 42);
  // The top nibble at offset 12 is outside the CRC.
  EXPECT_NE(config[12] & 0xF0, 0);
  Bytes cleared = config;
  cleared[12] &= 0x0F;
  EXPECT_EQ(Crc16(cleared.data(), cleared.size()), 0);

  const Bytes ident = AnswerData(Send(2, kIdentRequest).at(0));
  const size_t counts[] = {42, 58, 98, 30};
  for (size_t k = 0; k < 4; ++k) {
    const uint32_t address = Big32(ident, 18 + 6 * k);
    const Bytes request{static_cast<uint8_t>(counts[k]), static_cast<uint8_t>(address >> 24),
                        static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                        static_cast<uint8_t>(address)};
    const Bytes block =
        AnswerData(Send(static_cast<uint16_t>(3 + k), LongRequest(0x02, request)).at(0));
    EXPECT_EQ(block, sim.ReadMemory(address, counts[k])) << k;
  }
}

TEST_F(CpmTest, ConfigBlockFaultsFailTheCheck) {
  for (ConfigBlockState state : {ConfigBlockState::kBadLength, ConfigBlockState::kBadCrc}) {
    CpmConfig config;
    config.config_block = state;
    CpmSimulator bad(config, clock);
    Bytes block = AnswerData(bad.HandleDatagram(Datagram(1, kReadConfigRequest)).at(0));
    block[12] &= 0x0F;
    EXPECT_TRUE(Big16(block, 0) != 42 || Crc16(block.data(), block.size()) != 0);
  }
  CpmConfig config;
  config.ident_crc_valid = false;
  config.cpu_type = 'X';
  CpmSimulator bad(config, clock);
  const Bytes ident = AnswerData(bad.HandleDatagram(Datagram(1, kIdentRequest)).at(0));
  EXPECT_EQ(ident[11], 'X');
  EXPECT_NE(Crc16(ident.data(), ident.size()), 0);
}

TEST_F(CpmTest, MemoryReadCounts) {
  sim.WriteMemory(0x00A00000, Bytes(250, 0x5A));
  struct Case {
    uint8_t count;
    bool answered;
  };
  for (const Case& c : {Case{1, true}, Case{250, true}, Case{0, false}, Case{251, false}}) {
    const auto answers = Send(1, LongRequest(0x02, {c.count, 0x00, 0xA0, 0x00, 0x00}));
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u) << int{c.count};
    if (c.answered) {
      EXPECT_EQ(AnswerData(answers[0]), Bytes(c.count, 0x5A));
    }
  }
}

TEST_F(CpmTest, ControlWordIsRecordedAndAcknowledged) {
  const auto answers = Send(7, LongRequest(0x09, {0x00, 0x41}, 0x63));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Bytes{0x07, 0x00, 0x02, 0x00, 0x00, 0x01, 0xE5, 0x00}));
  EXPECT_EQ(sim.control_words(), std::vector<uint16_t>{0x0041});
  // Broadcast: acted on, never answered.
  EXPECT_TRUE(Send(8, LongRequest(0x09, {0x12, 0x34}, 0x64, 127)).empty());
  EXPECT_EQ(sim.control_words(), (std::vector<uint16_t>{0x0041, 0x1234}));
}

TEST_F(CpmTest, TunnelRoutesByAddressByteWithParity) {
  SimModuleConfig config;
  config.position = 2;
  sim.AddModule(config);
  // Identification prepare to rack 0, position 2 (0x82) is acknowledged.
  EXPECT_EQ(AnswerData(Send(1, LongRequest(0x30, {0xF2, 0x82, 0x05, 0x7E})).at(0)), Bytes{0xE5});
  // Same slot without its parity bit, an empty slot, a non-module message:
  // an answer without data (LE = 3).
  for (const Bytes& message :
       {Bytes{0xF2, 0x02, 0x05, 0x7E}, Bytes{0xF2, 0x03, 0x05, 0x7E}, Bytes{0x00, 0x82, 0x05}}) {
    const auto answers = Send(2, LongRequest(0x30, message));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ((Bytes(answers[0].begin() + 6, answers[0].end())),
              (Bytes{0x68, 0x03, 0x03, 0x68, 0x7D, 0x00, 0x08, 0x85, 0x16, 0x00}));
  }
}

TEST_F(CpmTest, EmptySlotAnswerIsChosenPerCpm) {
  const Bytes kEmptyAnswer{0x68, 0x03, 0x03, 0x68, 0x7D, 0x00, 0x08, 0x85, 0x16, 0x00};
  const Bytes kPrepare02{0xF2, 0x82, 0x05, 0x7E};
  struct Case {
    const char* name;
    Bytes message;
    bool answered_when_silent;
  };
  const Case cases[] = {
      {"module present", kPrepare02, true},
      {"empty slot 0x13", {0xF2, 0x13, 0x05, 0x7E}, false},
      {"slot 2 with the wrong parity bit", {0xF2, 0x02, 0x05, 0x7E}, false},
      // Not a module message: the tunnel has nothing to route, and says so.
      {"no module message", {0x00, 0x82, 0x05}, true},
  };
  for (EmptySlotAnswer choice : {EmptySlotAnswer::kEmptyAnswer, EmptySlotAnswer::kSilent}) {
    CpmConfig config;
    config.empty_slot = choice;
    CpmSimulator cpm(config, clock);
    SimModuleConfig module;
    module.position = 2;
    cpm.AddModule(module);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const auto answers = cpm.HandleDatagram(Datagram(1, LongRequest(0x30, c.message)));
      const bool answered = choice == EmptySlotAnswer::kEmptyAnswer || c.answered_when_silent;
      ASSERT_EQ(answers.size(), answered ? 1u : 0u);
      EXPECT_EQ(cpm.requests().back().answered, answered);
      if (answered && c.message != kPrepare02) {
        EXPECT_EQ(Bytes(answers[0].begin() + 6, answers[0].end()), kEmptyAnswer);
      }
    }
  }
}

TEST_F(CpmTest, ReportsEveryRequestOnceWithSequenceAndSlot) {
  SimModuleConfig module;
  module.rack = 1;
  module.position = 3;
  sim.AddModule(module);
  FaultRule restart;
  restart.kind = FaultKind::kRestart;
  restart.first = 4;
  sim.SetFaults({restart});
  std::vector<ReceivedRequest> reported;
  sim.on_request = [&reported](const ReceivedRequest& r) { reported.push_back(r); };
  Send(1, kStatusRequest);
  clock.Advance(std::chrono::milliseconds(7));
  // Slot 0x13 (address byte 0x93) and an empty slot 0x20.
  Send(2, LongRequest(0x30, {0xF2, 0x93, 0x14}));
  Send(3, LongRequest(0x30, {0xF2, 0xA0, 0x14}));
  Send(4, LongRequest(0x30, {0xF2, 0x93, 0x14}));  // the restart takes it
  sim.HandleDatagram(Bytes{0x05, 0x00, 0x01});
  struct Row {
    uint32_t sequence;
    uint32_t tick;
    std::optional<uint8_t> slot;
    bool answered;
  };
  const Row rows[] = {{1, 1000, std::nullopt, true},
                      {2, 1007, 0x13, true},
                      {3, 1007, 0x20, true},
                      {4, 1007, 0x13, false},
                      {5, 1007, std::nullopt, false}};
  ASSERT_EQ(reported.size(), std::size(rows));
  ASSERT_EQ(sim.requests().size(), std::size(rows));
  EXPECT_EQ(sim.restarts(), 1u);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reported[i].sequence, rows[i].sequence);
    EXPECT_EQ(reported[i].tick, rows[i].tick);
    EXPECT_EQ(reported[i].slot, rows[i].slot);
    EXPECT_EQ(reported[i].answered, rows[i].answered);
    EXPECT_EQ(sim.requests()[i].sequence, rows[i].sequence);
    EXPECT_EQ(sim.requests()[i].bytes, reported[i].bytes);
  }
}

TEST_F(CpmTest, RefusesBrokenOrForeignFrames) {
  struct Case {
    const char* name;
    Bytes datagram;
  };
  Bytes bad_fcs = kIdentRequest;
  bad_fcs[8] ^= 1;
  Bytes bad_ed = kIdentRequest;
  bad_ed[9] = 0x17;
  Bytes le_mismatch = kIdentRequest;
  le_mismatch[2] = 0x05;
  Bytes short_bad_fcs = kStatusRequest;
  short_bad_fcs[4] ^= 1;
  Bytes marker = Datagram(1, kIdentRequest);
  marker[2] = 0x01;
  Bytes length_beyond = Datagram(1, kIdentRequest);
  length_beyond[5] = 0x20;
  Bytes trailing = kIdentRequest;
  trailing.push_back(0x00);
  const Case cases[] = {
      {"bad FCS", Datagram(1, bad_fcs)},
      {"bad ED", Datagram(1, bad_ed)},
      {"LE differs from LEr", Datagram(1, le_mismatch)},
      {"short frame bad FCS", Datagram(1, short_bad_fcs)},
      {"header byte 2", marker},
      {"length field beyond datagram", length_beyond},
      {"frame longer than LE", Datagram(1, trailing)},
      {"other station", Datagram(1, LongRequest(0x01, {}, 0x6C, 0x05))},
      {"answer FC (no request bit)", Datagram(1, LongRequest(0x01, {}, 0x08))},
      {"short frame not a status request", Datagram(1, {0x10, 0x00, 0x7D, 0x6C, 0xE9, 0x16})},
      {"header only", Bytes{0x01, 0x00, 0x02, 0x00, 0x00, 0x00}},
      {"three bytes", Bytes{0x01, 0x00, 0x02}},
      {"unknown service", Datagram(1, LongRequest(0x04, {}))},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(sim.HandleDatagram(c.datagram).empty()) << c.name;
  }
  ASSERT_EQ(sim.requests().size(), std::size(cases));
  // Only the unknown service was a valid request (and stayed unanswered).
  for (size_t i = 0; i + 1 < std::size(cases); ++i) EXPECT_FALSE(sim.requests()[i].valid) << i;
  EXPECT_TRUE(sim.requests().back().valid);
}

TEST_F(CpmTest, RecordsEveryRequestWithTickAndBytes) {
  Send(5, kStatusRequest);
  clock.Advance(std::chrono::milliseconds(250));
  Send(6, LongRequest(0x09, {0x00, 0x41}, 0x63));
  ASSERT_EQ(sim.requests().size(), 2u);
  const ReceivedRequest& first = sim.requests()[0];
  EXPECT_EQ(first.tick, 1000u);
  EXPECT_EQ(first.bytes, Datagram(5, kStatusRequest));
  EXPECT_EQ(first.service, kFdlStatusService);
  EXPECT_EQ(first.source, 0x7D);
  EXPECT_TRUE(first.answered);
  const ReceivedRequest& second = sim.requests()[1];
  EXPECT_EQ(second.tick, 1250u);
  EXPECT_EQ(second.request_number, 6);
  EXPECT_EQ(second.service, 0x09);
  EXPECT_EQ(second.frame_control, 0x63);
  EXPECT_EQ(second.data, (Bytes{0x00, 0x41}));
}

TEST_F(CpmTest, BareFramesGetBareAnswers) {
  const auto answers = sim.HandleFrame(kStatusRequest);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Bytes{0x10, 0x7D, 0x00, 0x00, 0x7D, 0x16}));
  EXPECT_FALSE(sim.requests()[0].from_datagram);
}

TEST(ScanRequestFrame, SplitsAByteStream) {
  Bytes stream{0x00};
  stream.insert(stream.end(), kStatusRequest.begin(), kStatusRequest.end());
  stream.insert(stream.end(), kIdentRequest.begin(), kIdentRequest.end());
  std::span<const uint8_t> rest(stream);
  std::vector<size_t> frames;
  size_t garbage = 0;
  while (!rest.empty()) {
    const FrameScan scan = ScanRequestFrame(rest);
    if (scan.kind == FrameScan::kIncomplete) break;
    if (scan.kind == FrameScan::kFrame) frames.push_back(scan.length);
    if (scan.kind == FrameScan::kGarbage) garbage += scan.length;
    rest = rest.subspan(scan.length);
  }
  EXPECT_EQ(garbage, 1u);
  EXPECT_EQ(frames, (std::vector<size_t>{6, 10}));
  EXPECT_EQ(ScanRequestFrame(std::span(kIdentRequest).first(9)).kind, FrameScan::kIncomplete);
  EXPECT_EQ(ScanRequestFrame(std::span(kStatusRequest).first(5)).kind, FrameScan::kIncomplete);
}

}  // namespace
}  // namespace zentor::sim
