#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "plccom/synplccom.h"
#include "tests/plccom/plc_fixture.h"

namespace zentor {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::EthDatagram;
using testing::LongAnswer;

class EthLinkTest : public ::testing::Test, public testing::PlcFixture {
 protected:
  TSynPlcCom plc{Env()};
};

TEST_F(EthLinkTest, FirstRequestCarriesNumberOneAndTheAnswerMustEchoIt) {
  ASSERT_EQ(plc.OpenCom("E", "127.0.0.1", 0, "0"), 0);
  ASSERT_EQ(script->sent.size(), 1u);
  const Bytes expected = {0x01, 0x00, 0x02, 0x00, 0x00, 0x06, 0x10, 0x00, 0x7D, 0x69, 0xE6, 0x16};
  EXPECT_EQ(script->sent[0], expected);
  EXPECT_EQ(plc.RequestNumber(), 1);
  EXPECT_EQ(script->connected_text, "127.0.0.1");
  EXPECT_EQ(script->connected_port, kDefaultEthPort);

  // The request number travels low byte first; the same bytes the other way
  // round are a foreign answer and end the wait at once.
  cpm_answers = false;
  script->on_send = [](const Bytes& sent, testing::SocketScript& s) {
    s.incoming.push_back(EthDatagram(static_cast<uint16_t>((sent[0] << 8) | sent[1]),
                                     LongAnswer(0x7D, 0x00, Bytes{1, 2})));
  };
  for (int i = 0; i < 254; ++i) ASSERT_EQ(plc.SendMessEth(kServiceIdent), 0);
  EXPECT_EQ(plc.RequestNumber(), 255);
  ASSERT_EQ(plc.SendMessEth(kServiceIdent), 0);  // number 0x0100: sent as 00 01
  script->wait_slices.clear();
  EXPECT_EQ(plc.RecMessEth(), -1);
  EXPECT_TRUE(script->wait_slices.empty()) << "a foreign number ends the wait without a slice";
}

TEST_F(EthLinkTest, AnswerHeaderWithoutItsMarkerEndsTheWait) {
  Open(plc);
  cpm_answers = false;
  ASSERT_EQ(plc.SendMessEth(kServiceIdent), 0);
  // The right request number and a frame that would pass, but byte 2 is not 0x02.
  Bytes datagram = EthDatagram(plc.RequestNumber(), LongAnswer(0x7D, 0x00, Bytes{1, 2}));
  datagram[2] = 0x03;
  script->incoming.push_back(datagram);
  EXPECT_EQ(plc.RecMessEth(), -1);
  EXPECT_TRUE(script->wait_slices.empty()) << "a foreign header ends the wait without a slice";
}

TEST_F(EthLinkTest, OddDatagramsArePaddedAndCounted) {
  Open(plc);
  const uint32_t bytes_sent = plc.BytesSent;
  const uint32_t requests = plc.RequestsSent;
  struct Case {
    uint16_t req_len;
    size_t datagram;
    bool padded;
  };
  for (const Case c : {Case{0, 16, false}, Case{1, 18, true}, Case{100, 116, false}}) {
    script->sent.clear();
    plc.ReqLen = c.req_len;
    std::memset(plc.ReqData, 0x5A, sizeof plc.ReqData);
    ASSERT_TRUE(plc.Communic(kServiceTunnel));
    ASSERT_EQ(script->sent.size(), 1u);
    const Bytes& d = script->sent[0];
    ASSERT_EQ(d.size(), c.datagram) << c.req_len;
    const size_t frame_length = c.req_len + 10u;
    EXPECT_EQ(d[4], frame_length >> 8);
    EXPECT_EQ(d[5], frame_length & 0xFF) << "the length field gives the frame alone";
    EXPECT_EQ(d[6 + frame_length - 1], 0x16);
    if (c.padded) {
      EXPECT_EQ(d.back(), 0x00);
    }
  }
  EXPECT_EQ(plc.RequestsSent - requests, 3u);
  EXPECT_EQ(plc.BytesSent - bytes_sent, 60u + 60u + 158u);
  // The answers: tunnel echoes reversed, 0, 1 and 100 data bytes in 6 + 10 + n.
  EXPECT_EQ(plc.AnswersReceived, 4u);
  EXPECT_EQ(plc.BytesReceived, 60u /*status*/ + 60u + 60u + 158u);
}

TEST_F(EthLinkTest, StaleDatagramsAreDrainedBeforeTheRequest) {
  Open(plc);
  // Stale datagrams that would pass as the next answer if they were kept.
  const uint16_t next = static_cast<uint16_t>(plc.RequestNumber() + 1);
  script->incoming.push_back(EthDatagram(next, LongAnswer(0x7D, 0x00, Bytes{'S', 'T', 'A'})));
  script->incoming.push_back(EthDatagram(next, LongAnswer(0x7D, 0x00, Bytes{'L', 'E'})));
  cpm.tunnel_answer = [](const Bytes&) { return Bytes{'F', 'R', 'E', 'S', 'H'}; };
  plc.ReqLen = 0;
  ASSERT_TRUE(plc.Communic(kServiceTunnel));
  ASSERT_EQ(plc.AnsLen, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plc.AnsData), 5), "FRESH");
  EXPECT_EQ(plc.AnswersReceived, 2u) << "drained datagrams are no answers";
}

TEST_F(EthLinkTest, BroadcastAwaitsNothing) {
  Open(plc);
  plc.PlcAddr = kBroadcastAddr;
  cpm_answers = false;
  plc.ReqLen = 1;
  plc.ReqData[0] = 0x41;
  ASSERT_TRUE(plc.Communic(kServiceControlWord));
  EXPECT_EQ(plc.AnsLen, 0);
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->sent[0][6 + 4], kBroadcastAddr);
  EXPECT_EQ(script->sent[0][6 + 6], 0x64);
  EXPECT_TRUE(script->wait_slices.empty());
}

TEST_F(EthLinkTest, SilentCpmGetsFourSendsAndTheRepeatTraces) {
  Open(plc);
  cpm_answers = false;
  const uint32_t start = clock.TickCount();
  plc.ReqLen = 0;
  EXPECT_EQ(plc.CommunicEth(kServiceIdent, true), -1);
  ASSERT_EQ(script->sent.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(script->sent[i][0], static_cast<uint8_t>(2 + i)) << "each repeat is a new request";
  }
  const std::vector<std::string> expected = {
      "{QXR} [WAR] TSynPlcCom::CommunicEth 1.repete TSynPlcCom::CommunicEth",
      "{QXR} [WAR] TSynPlcCom::CommunicEth 2.repete TSynPlcCom::CommunicEth",
      "{QXR} [ERR] TSynPlcCom::CommunicEth comm error TSynPlcCom::CommunicEth",
  };
  EXPECT_EQ(traces, expected);
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{10ms, 10ms}));
  EXPECT_EQ(messages_processed, 2);
  EXPECT_EQ(script->wait_slices.size(), 400u);
  EXPECT_EQ(clock.TickCount() - start, 4 * 1000u + 20u);

  // Communic reports the failure with no answer bytes.
  ASSERT_FALSE(plc.Communic(kServiceIdent));
  EXPECT_EQ(plc.AnsLen, 0);
  EXPECT_EQ(script->sent.size(), 8u);
}

TEST_F(EthLinkTest, AnswerWaitIsBoundedByHundredSlicesAndEndsWhenTheAnswerComes) {
  Open(plc);
  cpm_answers = false;
  plc.ReqLen = 0;
  ASSERT_EQ(plc.SendMessEth(kServiceIdent), 0);
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(plc.RecMessEth(), -1);
  EXPECT_EQ(script->wait_slices.size(), 100u);
  for (auto slice : script->wait_slices) EXPECT_EQ(slice, 10ms);
  EXPECT_EQ(clock.TickCount() - start, 1000u);
  EXPECT_TRUE(clock.sleeps.empty()) << "the wait uses the socket, not blind sleeps";

  // A refused frame does not end the wait; the answer in slice 42 does.
  script->wait_slices.clear();
  ASSERT_EQ(plc.SendMessEth(kServiceIdent), 0);
  const uint16_t number = plc.RequestNumber();
  script->on_wait = [number](int slice, testing::SocketScript& s) {
    if (slice == 20) s.incoming.push_back(EthDatagram(number, Bytes{0x68, 0x03, 0x03, 0x68}));
    if (slice == 41) s.incoming.push_back(EthDatagram(number, LongAnswer(0x7D, 0x00, Bytes{7})));
  };
  EXPECT_EQ(plc.RecMessEth(), 0);
  EXPECT_EQ(plc.AnsLen, 1);
  EXPECT_EQ(script->wait_slices.size(), 42u);
}

TEST_F(EthLinkTest, ReceiveNeverExceedsTheBuffer) {
  Open(plc);
  cpm_answers = false;
  ASSERT_EQ(plc.SendMessEth(kServiceIdent), 0);
  Bytes huge = EthDatagram(plc.RequestNumber(), LongAnswer(0x7D, 0x00, Bytes(200, 1)));
  huge.resize(3000, 0xEE);
  script->incoming.push_back(huge);
  EXPECT_EQ(plc.RecMessEth(), 0) << "the frame at the start of an overlong datagram counts";
  EXPECT_EQ(script->largest_receive_capacity, 1417u);
  EXPECT_EQ(plc.BytesReceived - 60u, WireLength(3000));
}

struct SocketFailure {
  const char* name;
  int testing::SocketScript::*error;
  std::vector<std::string> traces;
};

TEST_F(EthLinkTest, OpenFailuresAreTracedAndTheLinkIsClosed) {
  const SocketFailure cases[] = {
      {"socket",
       &testing::SocketScript::open_error,
       {"socket(1) failed; 24", "TSynPlcCom::CloseComEth"}},
      {"nonblocking",
       &testing::SocketScript::nonblock_error,
       {"ioctlsocket(1) failed; 24", "TSynPlcCom::CloseComEth"}},
      {"connect",
       &testing::SocketScript::connect_error,
       {"connect(1) failed: 24", "TSynPlcCom::CloseComEth"}},
  };
  for (const SocketFailure& c : cases) {
    *script = testing::SocketScript{};
    script->clock = &clock;
    (*script).*c.error = 24;
    traces.clear();
    TSynPlcCom com{Env()};
    EXPECT_EQ(com.OpenCom("E", "127.0.0.1", 0, "0"), 1) << c.name;
    EXPECT_EQ(com.LinkKind, 'O') << c.name;
    EXPECT_EQ(traces, c.traces) << c.name;
    EXPECT_EQ(script->closes, 1) << c.name;
    EXPECT_TRUE(script->sent.empty()) << c.name;
  }
}

TEST_F(EthLinkTest, ExchangeFailuresAreTracedWithTheErrorNumber) {
  Open(plc);
  // A failing pending-byte count before the send is traced and the request still goes.
  script->pending_error = 5;
  EXPECT_EQ(plc.SendMessEth(kServiceIdent), 0);
  EXPECT_EQ(plc.RecMessEth(), 5);
  EXPECT_EQ(traces,
            (std::vector<std::string>{"SendMessEth(1) failed: 5", "RecMessEth(1) failed: 5"}));
  script->pending_error = 0;

  traces.clear();
  script->send_error = 111;
  EXPECT_EQ(plc.SendMessEth(kServiceIdent), 111);
  EXPECT_EQ(traces, std::vector<std::string>{"SendMessEth(2) failed: 111"});
  script->send_error = 0;

  traces.clear();
  cpm_answers = false;
  ASSERT_EQ(plc.SendMessEth(kServiceIdent), 0);
  script->incoming.push_back(Bytes{1, 2, 3});
  script->receive_error = 104;
  EXPECT_EQ(plc.RecMessEth(), 104);
  EXPECT_EQ(traces, std::vector<std::string>{"RecMessEth(2) failed: 104"});

  const size_t sent_before = script->sent.size();
  const uint16_t number_before = plc.RequestNumber();
  EXPECT_EQ(plc.SendMessEth(0x31), -1) << "a refused service sends nothing";
  EXPECT_EQ(script->sent.size(), sent_before);
  EXPECT_EQ(plc.RequestNumber(), static_cast<uint16_t>(number_before + 1))
      << "the number is taken before the frame is built";
}

TEST_F(EthLinkTest, CloseReleasesTheSocketAndTraces) {
  Open(plc);
  plc.CloseCom();
  EXPECT_EQ(plc.LinkKind, 'O');
  EXPECT_EQ(script->closes, 1);
  EXPECT_EQ(traces, std::vector<std::string>{"TSynPlcCom::CloseComEth"});
  EXPECT_FALSE(plc.Communic(kServiceIdent));
  EXPECT_EQ(plc.CommunicEth(kServiceIdent, true), -1);
}

}  // namespace
}  // namespace zentor
