#include "plccom/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace zentor {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOwn = 0x7D;
constexpr uint8_t kPlc = 0x00;

Bytes Build(uint8_t service, uint8_t plc, const Bytes& data) {
  Bytes frame(270, 0xAA);
  std::copy(data.begin(), data.end(), frame.begin() + 8);
  const size_t length =
      BuildFrame(service, kOwn, plc, static_cast<uint16_t>(data.size()), frame.data());
  frame.resize(length);
  return frame;
}

TEST(BuildFrameTest, WorkedRequestFrames) {
  struct Case {
    const char* name;
    uint8_t service;
    Bytes data;
    Bytes expected;
  };
  const Case cases[] = {
      {"FDL status", 0xFF, {}, {0x10, 0x00, 0x7D, 0x69, 0xE6, 0x16}},
      {"identification", 0x01, {}, {0x68, 0x04, 0x04, 0x68, 0x00, 0x7D, 0x6C, 0x01, 0xEA, 0x16}},
      {"memory read 42 at 0x1000",
       0x02,
       {0x2A, 0x00, 0x00, 0x10, 0x00},
       {0x68, 0x09, 0x09, 0x68, 0x00, 0x7D, 0x6C, 0x02, 0x2A, 0x00, 0x00, 0x10, 0x00, 0x25, 0x16}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Build(c.service, kPlc, c.data), c.expected) << c.name;
  }
}

TEST(BuildFrameTest, FrameControlFollowsTheServiceTable) {
  const Bytes send_request = {0x01, 0x02, 0x04, 0x06, 0x07, 0x0A, 0x0B,
                              0x0D, 0x23, 0x30, 0x82, 0x84, 0x85, 0x87};
  const Bytes acknowledged = {0x03, 0x05, 0x08, 0x09, 0x0C, 0x10, 0x11, 0x22};
  auto in = [](const Bytes& set, int code) {
    return std::find(set.begin(), set.end(), code) != set.end();
  };
  for (int code = 0; code < 256; ++code) {
    const uint8_t service = static_cast<uint8_t>(code);
    uint8_t expected = 0;
    if (in(send_request, code)) expected = 0x6C;
    if (in(acknowledged, code)) expected = 0x63;
    if (code == 0xFF) expected = 0x69;
    EXPECT_EQ(ServiceFrameControl(service, kPlc), expected) << "service " << code;
    const uint8_t broadcast = code == 0xFF ? 0x69 : (expected == 0 ? 0 : 0x64);
    EXPECT_EQ(ServiceFrameControl(service, kBroadcastAddr), broadcast) << "service " << code;
  }
}

TEST(BuildFrameTest, BroadcastTurnsLongRequestsIntoFc64) {
  for (uint8_t service : {uint8_t{0x01}, uint8_t{0x09}, uint8_t{0x30}}) {
    const Bytes frame = Build(service, kBroadcastAddr, {0x12});
    ASSERT_EQ(frame.size(), 11u);
    EXPECT_EQ(frame[4], kBroadcastAddr);
    EXPECT_EQ(frame[6], 0x64);
    EXPECT_EQ(frame[9], static_cast<uint8_t>(0x7F + 0x7D + 0x64 + service + 0x12));
  }
}

TEST(BuildFrameTest, RefusedServiceCodesLeaveTheBufferUntouched) {
  for (uint8_t service : {uint8_t{0x00}, uint8_t{0x0E}, uint8_t{0x31}, uint8_t{0x83}}) {
    Bytes frame(270, 0xAA);
    EXPECT_EQ(BuildFrame(service, kOwn, kPlc, 3, frame.data()), 0u) << int{service};
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == 0xAA; }));
  }
  Bytes frame(270, 0xAA);
  EXPECT_EQ(BuildFrame(0x30, kOwn, kPlc, 251, frame.data()), 0u) << "beyond the data area";
  EXPECT_EQ(BuildFrame(0x30, kOwn, kPlc, 250, frame.data()), 260u);
  EXPECT_EQ(frame[1], 254);
}

TEST(Crc16Test, WorkedExample) {
  const uint8_t abc[] = {'a', 'b', 'c', 0xE6, 0x2F};
  EXPECT_EQ(Crc16(abc, 3), 0xE62F);
  EXPECT_EQ(Crc16(abc, 5), 0);
  EXPECT_EQ(Crc16(abc, 0), 0);
}

TEST(WireLengthTest, EthernetFrameSizes) {
  EXPECT_EQ(WireLength(0), 60u);
  EXPECT_EQ(WireLength(16), 60u);
  EXPECT_EQ(WireLength(18), 60u);
  EXPECT_EQ(WireLength(19), 62u);
  EXPECT_EQ(WireLength(20), 62u);
  EXPECT_EQ(WireLength(100), 142u);
}

// Answers from the CPM (own 0x7D, plc 0x00 unless the case says otherwise).
struct AnswerCase {
  const char* name;
  Bytes bytes;
  bool accepted;
  uint16_t ans_len;
  uint8_t plc = kPlc;
};

class CheckAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CheckAnswerTest, AcceptsOrRefuses) {
  const AnswerCase& c = GetParam();
  uint16_t ans_len = 0x4242;
  EXPECT_EQ(CheckAnswer(c.bytes, kOwn, c.plc, &ans_len), c.accepted);
  EXPECT_EQ(ans_len, c.accepted ? c.ans_len : 0x4242) << "refusal leaves the length untouched";
}

Bytes LongWithData(size_t n) {
  Bytes frame = {0x68, static_cast<uint8_t>(n + 3), static_cast<uint8_t>(n + 3), 0x68, 0x7D, 0x00,
                 0x08};
  uint8_t fcs = 0x7D + 0x08;
  for (size_t i = 0; i < n; ++i) {
    frame.push_back(static_cast<uint8_t>(i));
    fcs = static_cast<uint8_t>(fcs + i);
  }
  frame.push_back(fcs);
  frame.push_back(0x16);
  return frame;
}

Bytes Cut(Bytes bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CheckAnswerTest,
    ::testing::Values(
        AnswerCase{"ack alone", {0xE5}, true, 0},
        AnswerCase{"ack followed by junk", {0xE5, 0x68, 0x01}, true, 0},
        AnswerCase{"short FC 00", {0x10, 0x7D, 0x00, 0x00, 0x7D, 0x16}, true, 0},
        AnswerCase{"short FC 08", {0x10, 0x7D, 0x00, 0x08, 0x85, 0x16}, true, 0},
        AnswerCase{"short FC 01 with right FCS", {0x10, 0x7D, 0x00, 0x01, 0x7E, 0x16}, false, 0},
        AnswerCase{"short sum above 255", {0x10, 0x7D, 0xC8, 0x08, 0x4D, 0x16}, true, 0, 0xC8},
        AnswerCase{"short bad FCS", {0x10, 0x7D, 0x00, 0x00, 0x7E, 0x16}, false, 0},
        AnswerCase{"short bad end", {0x10, 0x7D, 0x00, 0x00, 0x7D, 0x17}, false, 0},
        AnswerCase{"short swapped addresses", {0x10, 0x00, 0x7D, 0x00, 0x7D, 0x16}, false, 0},
        AnswerCase{"short truncated", {0x10, 0x7D, 0x00, 0x00, 0x7D}, false, 0},
        AnswerCase{"long LE 3", {0x68, 0x03, 0x03, 0x68, 0x7D, 0x00, 0x00, 0x7D, 0x16}, true, 0},
        AnswerCase{"long with 5 data bytes", LongWithData(5), true, 5},
        AnswerCase{"long with 250 data bytes", LongWithData(250), true, 250},
        AnswerCase{"long beyond the answer area", LongWithData(251), false, 0},
        AnswerCase{"long LE 2", {0x68, 0x02, 0x02, 0x68, 0x7D, 0x00, 0x7D, 0x16}, false, 0},
        AnswerCase{"long truncated", Cut(LongWithData(5), 1), false, 0},
        AnswerCase{"long header only", {0x68, 0x08}, false, 0},
        AnswerCase{"long LE differs from LEr",
                   {0x68, 0x03, 0x04, 0x68, 0x7D, 0x00, 0x00, 0x7D, 0x16},
                   false,
                   0},
        AnswerCase{"long second SD2 wrong",
                   {0x68, 0x03, 0x03, 0x10, 0x7D, 0x00, 0x00, 0x7D, 0x16},
                   false,
                   0},
        AnswerCase{"long swapped addresses",
                   {0x68, 0x03, 0x03, 0x68, 0x00, 0x7D, 0x00, 0x7D, 0x16},
                   false,
                   0},
        AnswerCase{"long FC 6C", {0x68, 0x03, 0x03, 0x68, 0x7D, 0x00, 0x6C, 0xE9, 0x16}, false, 0},
        AnswerCase{
            "long bad FCS", {0x68, 0x03, 0x03, 0x68, 0x7D, 0x00, 0x00, 0x7C, 0x16}, false, 0},
        AnswerCase{
            "long bad end", {0x68, 0x03, 0x03, 0x68, 0x7D, 0x00, 0x00, 0x7D, 0x00}, false, 0},
        AnswerCase{"empty", {}, false, 0}, AnswerCase{"unknown start", {0xA2, 0x00}, false, 0}),
    [](const ::testing::TestParamInfo<AnswerCase>& param_info) {
      std::string name = param_info.param.name;
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

}  // namespace
}  // namespace zentor
