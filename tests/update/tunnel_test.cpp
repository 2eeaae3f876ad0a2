#include "update/tunnel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/trace.h"
#include "tests/update/update_rig.h"

namespace zentor::testing {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// The closing write for rack 0, position 2 (address byte 0x82).
const Bytes kClosingWrite = {0xF2, 0x82, 0xA6, 0x04, 0x80, 0x01, 0x00, 0x00, 0xA1};
const std::string kClosingWriteDump =
    "PosliTunelemE5  : 0xF2 0x82 0xA6 0x04 0x80 0x01 0x00 0x00 0xA1 ";

sim::SimModuleConfig ModuleAt(uint8_t rack, uint8_t position) {
  sim::SimModuleConfig config;
  config.rack = rack;
  config.position = position;
  return config;
}

// Captures the tunnel's own trace lines (the link's repetition lines left out).
class TunnelTest : public ::testing::Test {
 protected:
  TunnelTest()
      : rig_(ModuleAt(0, 2)), capture_([this](std::string_view line) {
          const std::string text(line);
          if (text.find("PosliTunelem") != std::string::npos || text.rfind("Prijato", 0) == 0) {
            traces_.push_back(text);
          }
        }) {}

  void SetUp() override { ASSERT_EQ(rig_.open_result, OpenCode::kOpen); }

  // Drops every tunnel request from the n-th on, so those exchanges fail.
  void LoseTunnelRequestsFrom(uint32_t first) {
    sim::FaultRule rule;
    rule.kind = sim::FaultKind::kDropRequest;
    rule.service = kServiceTunnel;
    rule.first = first;
    rig_.simulator.SetFaults({rule});
  }

  SimRig rig_;
  std::vector<std::string> traces_;
  ScopedTraceCapture capture_;
};

TEST_F(TunnelTest, EmptyMessageSendsNothingAndKeepsTheAnswer) {
  Bytes answer = {1, 2, 3};
  EXPECT_EQ(SendThroughTunnel(rig_.plc, rig_.clock, {}, answer).kind, StatusKind::kInvalidRequest);
  EXPECT_EQ(answer, (Bytes{1, 2, 3}));
  const AckReply reply = SendExpectingAck(rig_.plc, rig_.clock, {});
  EXPECT_FALSE(reply.acknowledged());
  EXPECT_EQ(reply.status.kind, StatusKind::kInvalidRequest);
  EXPECT_TRUE(rig_.clock.sleeps.empty());
  EXPECT_EQ(rig_.RequestsSinceOpen(), 0u);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(TunnelTest, SendPausesThenReturnsTheModuleAnswer) {
  rig_.module->script.push_back({0x82, 0x14, 0x00});
  const uint32_t start = rig_.clock.TickCount();
  const Bytes status = {0xF2, 0x82, 0x14};
  Bytes answer;
  ASSERT_TRUE(SendThroughTunnel(rig_.plc, rig_.clock, status, answer).ok());
  EXPECT_EQ(answer, (Bytes{0x82, 0x14, 0x00}));
  EXPECT_EQ(rig_.clock.sleeps, std::vector<milliseconds>{milliseconds(50)});
  ASSERT_EQ(rig_.RequestsSinceOpen(), 1u);
  const auto& request = rig_.simulator.requests().back();
  EXPECT_EQ(request.service, kServiceTunnel);
  EXPECT_EQ(request.data, status);
  EXPECT_GE(request.tick - start, 50u);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(TunnelTest, SendReportsTheStatusOfAFailedExchange) {
  LoseTunnelRequestsFrom(1);
  Bytes answer = {9};
  EXPECT_EQ(SendThroughTunnel(rig_.plc, rig_.clock, Bytes{0xF2, 0x82, 0x14}, answer),
            (Status{StatusKind::kNoAnswer, 0}));
  EXPECT_TRUE(answer.empty());
  EXPECT_TRUE(traces_.empty());
}

struct AckCase {
  const char* name;
  Bytes answer;
  bool lose_request;
  bool acknowledged;
  std::vector<std::string> traces;
};

class SendExpectingAckTest : public TunnelTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(SendExpectingAckTest, AcceptsOnlyTheSingleByteE5) {
  const AckCase& c = GetParam();
  if (c.lose_request) {
    LoseTunnelRequestsFrom(1);
  } else {
    rig_.module->script.push_back(c.answer);
  }
  const AckReply reply = SendExpectingAck(rig_.plc, rig_.clock, kClosingWrite);
  EXPECT_EQ(reply.acknowledged(), c.acknowledged);
  // The reply tells a lost link from a module that answered otherwise.
  EXPECT_EQ(reply.status.ok(), !c.lose_request);
  EXPECT_EQ(reply.answer_length, c.answer.size());
  if (!c.answer.empty()) {
    EXPECT_EQ(reply.first_byte, c.answer[0]);
  }
  EXPECT_EQ(traces_, c.traces);
  EXPECT_EQ(rig_.clock.sleeps.front(), milliseconds(50));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SendExpectingAckTest,
    ::testing::Values(
        AckCase{"ack", {0xE5}, false, true, {}},
        AckCase{
            "two_bytes",
            {0xE5, 0x00},
            false,
            false,
            {"{QXR} PosliTunelemE5 : RecLen ==2", kClosingWriteDump, "Prijato tunelem : 0xE50x00"}},
        AckCase{
            "nak", {0x15}, false, false, {"{QXR} PosliTunelemE5 : RecBuffer[0] != 0xE5 == 0x15"}},
        AckCase{"small_byte",
                {0x0A},
                false,
                false,
                {"{QXR} PosliTunelemE5 : RecBuffer[0] != 0xE5 == 0xA"}},
        AckCase{"no_answer_bytes",
                {},
                false,
                false,
                {"{QXR} PosliTunelemE5 : RecLen ==0", kClosingWriteDump}},
        AckCase{"exchange_failed",
                {},
                true,
                false,
                {"{QXR} PosliTunelemE5 : RecLen ==0", kClosingWriteDump}}),
    CaseName());

TEST_F(TunnelTest, DumpsListEveryByteOfLongMessages) {
  Bytes message(209);
  message[0] = 0xF2;
  message[1] = 0x82;
  message[2] = 0xA6;
  for (size_t i = 3; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  Bytes answer(120, 0xE5);
  rig_.module->script.push_back(answer);
  EXPECT_FALSE(SendExpectingAck(rig_.plc, rig_.clock, message).acknowledged());
  ASSERT_EQ(traces_.size(), 3u);
  EXPECT_EQ(traces_[0], "{QXR} PosliTunelemE5 : RecLen ==120");
  std::string sent = "PosliTunelemE5  : ";
  char piece[8];
  for (uint8_t b : message) {
    std::snprintf(piece, sizeof piece, "0x%02X ", b);
    sent += piece;
  }
  EXPECT_EQ(traces_[1], sent);
  std::string got = "Prijato tunelem : ";
  for (int i = 0; i < 120; ++i) got += "0xE5";
  EXPECT_EQ(traces_[2], got);
}

TEST_F(TunnelTest, ThrownErrorIsCaughtByTheSendWithoutAcknowledgementOnly) {
  rig_.throw_on_send = true;
  Bytes answer = {7};
  EXPECT_FALSE(SendThroughTunnel(rig_.plc, rig_.clock, Bytes{0xF2, 0x82, 0x14}, answer).ok());
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(traces_, std::vector<std::string>{"{QXR} [ERR] PosliTunelem "});
  traces_.clear();
  EXPECT_THROW(SendExpectingAck(rig_.plc, rig_.clock, kClosingWrite), std::runtime_error);
  EXPECT_TRUE(traces_.empty());
}

// ---- ReadModuleIdent ----

Bytes IdentAnswer(size_t size) {
  Bytes answer(size);
  for (size_t i = 0; i < size; ++i) answer[i] = static_cast<uint8_t>(0x40 + i);
  return answer;
}

TEST_F(TunnelTest, ReadModuleIdentCopiesRecordFromAnswerByteTwo) {
  rig_.module->script = {{0xE5}, IdentAnswer(48)};
  ModuleIdent ident{};
  size_t length = 0;
  ASSERT_TRUE(ReadModuleIdent(rig_.plc, rig_.clock, 0, 2, ident, &length).ok());
  EXPECT_EQ(length, 48u);
  for (size_t i = 0; i < ident.size(); ++i) EXPECT_EQ(ident[i], 0x42 + i) << i;
  EXPECT_EQ(rig_.clock.sleeps,
            (std::vector<milliseconds>{milliseconds(50), milliseconds(5), milliseconds(50)}));
  ASSERT_EQ(rig_.module->messages.size(), 2u);
  EXPECT_EQ(rig_.module->messages[0], (Bytes{0xF2, 0x82, 0x05, 0x7E}));
  EXPECT_EQ(rig_.module->messages[1], (Bytes{0xF2, 0x82, 0x95}));
}

TEST_F(TunnelTest, ReadModuleIdentRepeatsAnEmptyReadOnce) {
  rig_.module->script = {{0xE5}, {}, IdentAnswer(60)};
  ModuleIdent ident{};
  ASSERT_TRUE(ReadModuleIdent(rig_.plc, rig_.clock, 0, 2, ident).ok());
  EXPECT_EQ(ident[0], 0x42);
  EXPECT_EQ(rig_.clock.sleeps,
            (std::vector<milliseconds>{milliseconds(50), milliseconds(5), milliseconds(50),
                                       milliseconds(5), milliseconds(50)}));
  ASSERT_EQ(rig_.module->messages.size(), 3u);
  EXPECT_EQ(rig_.module->messages[2], (Bytes{0xF2, 0x82, 0x95}));
}

TEST_F(TunnelTest, ReadModuleIdentFailsAfterTwoEmptyReads) {
  rig_.module->script = {{0xE5}, {}, {}};
  ModuleIdent ident{};
  ident.fill(0x11);
  size_t length = 99;
  EXPECT_EQ(ReadModuleIdent(rig_.plc, rig_.clock, 0, 2, ident, &length).kind,
            StatusKind::kBadAnswer);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(rig_.module->messages.size(), 3u);
  EXPECT_EQ(ident[0], 0x11);
}

TEST_F(TunnelTest, ShortIdentAnswerFailsWithoutRepeat) {
  rig_.module->script = {{0xE5}, IdentAnswer(47)};
  ModuleIdent ident{};
  ident.fill(0x11);
  size_t length = 0;
  EXPECT_EQ(ReadModuleIdent(rig_.plc, rig_.clock, 0, 2, ident, &length).kind,
            StatusKind::kBadAnswer);
  EXPECT_EQ(length, 47u);
  EXPECT_EQ(rig_.module->messages.size(), 2u);
  EXPECT_EQ(ident[45], 0x11);
}

TEST_F(TunnelTest, FailedPrepareNeverSendsTheRead) {
  LoseTunnelRequestsFrom(1);
  ModuleIdent ident{};
  EXPECT_EQ(ReadModuleIdent(rig_.plc, rig_.clock, 0, 2, ident).kind, StatusKind::kNoAnswer);
  EXPECT_TRUE(rig_.module->messages.empty());
  for (size_t i = rig_.requests_at_open; i < rig_.simulator.requests().size(); ++i) {
    EXPECT_EQ(rig_.simulator.requests()[i].data, (Bytes{0xF2, 0x82, 0x05, 0x7E}));
  }
}

TEST_F(TunnelTest, SlotWithoutAddressByteSendsNothing) {
  ModuleIdent ident{};
  EXPECT_EQ(ReadModuleIdent(rig_.plc, rig_.clock, 8, 0, ident).kind, StatusKind::kInvalidRequest);
  EXPECT_EQ(rig_.RequestsSinceOpen(), 0u);
  EXPECT_TRUE(rig_.clock.sleeps.empty());
}

}  // namespace
}  // namespace zentor::testing
