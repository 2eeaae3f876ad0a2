#include "plccom/eth_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plccom/link_description.h"
#include "tests/plccom/plc_fixture.h"

namespace zentor {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::EthDatagram;
using testing::LongAnswer;
using Lines = std::vector<std::string>;

// Stands in for the system's words of an error number.
std::string Words(int64_t error) { return "words of " + std::to_string(error); }

constexpr const char* kRepeat1 =
    "{QXR} [WAR] TSynPlcCom::CommunicEth 1.repete TSynPlcCom::CommunicEth";
constexpr const char* kRepeat2 =
    "{QXR} [WAR] TSynPlcCom::CommunicEth 2.repete TSynPlcCom::CommunicEth";
constexpr const char* kGiveUp =
    "{QXR} [ERR] TSynPlcCom::CommunicEth comm error TSynPlcCom::CommunicEth";

// The trace lines of an exchange whose four attempts all fail, each attempt
// writing `attempt` first.
Lines FourFailedAttempts(const Lines& attempt) {
  Lines lines;
  const auto add = [&](const Lines& more) { lines.insert(lines.end(), more.begin(), more.end()); };
  add(attempt);
  add(attempt);
  lines.push_back(kRepeat1);
  add(attempt);
  lines.push_back(kRepeat2);
  add(attempt);
  lines.push_back(kGiveUp);
  return lines;
}

class EthLinkTest : public ::testing::Test, public testing::PlcFixture {
 protected:
  Answer answer;
};

TEST_F(EthLinkTest, FirstRequestCarriesNumberOneAndTheAnswerMustEchoIt) {
  EthLink link(Loopback(), Services());
  ASSERT_TRUE(link.Open().ok());
  ASSERT_EQ(script->sent.size(), 1u);
  const Bytes expected = {0x01, 0x00, 0x02, 0x00, 0x00, 0x06, 0x10, 0x00, 0x7D, 0x69, 0xE6, 0x16};
  EXPECT_EQ(script->sent[0], expected);
  EXPECT_EQ(script->connected_text, "127.0.0.1");
  EXPECT_EQ(script->connected_port, kDefaultEthPort);

  for (int i = 0; i < 254; ++i) ASSERT_TRUE(link.Exchange(kServiceIdent, {}, answer).ok());
  EXPECT_EQ(LastRequestNumber(), 255);

  // The request number travels low byte first. Number 0x0100 goes out as
  // 00 01; an answer carrying 01 00 is another request's: it is dropped, the
  // wait goes on to its end, and the repeat (0x0101) is answered.
  script->on_send = [](const Bytes& sent, testing::SocketScript& s) {
    const auto number = static_cast<uint16_t>(sent[0] | (sent[1] << 8));
    const uint16_t echoed = number == 0x0100 ? 0x0001 : number;
    s.incoming.push_back(EthDatagram(echoed, LongAnswer(0x7D, 0x00, Bytes{1, 2})));
  };
  Forget();
  ASSERT_TRUE(link.Exchange(kServiceIdent, {}, answer).ok());
  ASSERT_EQ(script->sent.size(), 2u);
  EXPECT_EQ(script->sent[0][0], 0x00);
  EXPECT_EQ(script->sent[0][1], 0x01);
  EXPECT_EQ(script->wait_slices.size(), 100u) << "the whole second of the first attempt";
  EXPECT_EQ(answer.bytes().size(), 2u);
  EXPECT_TRUE(traces.empty()) << "the second attempt follows at once, without a trace";
}

TEST_F(EthLinkTest, AnswerHeaderWithoutItsMarkerIsNotTheAnswer) {
  auto link = OpenEth();
  // The right request number and a frame that would pass, but byte 2 is not 0x02.
  script->on_send = [](const Bytes& sent, testing::SocketScript& s) {
    Bytes datagram = EthDatagram(static_cast<uint16_t>(sent[0] | (sent[1] << 8)),
                                 LongAnswer(0x7D, 0x00, Bytes{1, 2}));
    datagram[2] = 0x03;
    s.incoming.push_back(datagram);
  };
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer), (Status{StatusKind::kNoAnswer, 0}));
  EXPECT_EQ(script->sent.size(), 4u);
  EXPECT_EQ(script->wait_slices.size(), 400u) << "each attempt waits its whole second";
  EXPECT_EQ(answer.length, 0);
}

// A CPM whose every answer is preceded by a late answer to the request
// before (or a repeat of it): each late one is dropped and the wait goes on,
// so the first attempt gets its own answer. Ending the wait on the late
// datagram would use up all four attempts within a few slices.
TEST_F(EthLinkTest, LateAnswerIsDroppedAndTheWaitGoesOn) {
  auto link = OpenEth();
  cpm_answers = false;
  script->on_wait = [](int slice, testing::SocketScript& s) {
    const Bytes& sent = s.sent.back();
    const auto number = static_cast<uint16_t>(sent[0] | (sent[1] << 8));
    if (slice == 2) s.incoming.push_back(EthDatagram(number - 1, LongAnswer(0x7D, 0x00, Bytes{1})));
    if (slice == 3) s.incoming.push_back(EthDatagram(number - 1, LongAnswer(0x7D, 0x00, Bytes{1})));
    if (slice == 6) s.incoming.push_back(EthDatagram(number, LongAnswer(0x7D, 0x00, Bytes{9, 9})));
  };
  for (int exchange = 0; exchange < 5; ++exchange) {
    script->sent.clear();
    script->wait_slices.clear();
    ASSERT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok()) << exchange;
    EXPECT_EQ(answer.bytes().size(), 2u);
    EXPECT_EQ(script->sent.size(), 1u) << "no repeat was needed";
    EXPECT_EQ(script->wait_slices.size(), 7u);
  }
  EXPECT_TRUE(traces.empty());
}

// Datagrams of other requests arriving all the time neither end an attempt
// early nor make it longer: each attempt still waits its one second.
TEST_F(EthLinkTest, FloodOfForeignDatagramsKeepsTheWaitToItsTime) {
  auto link = OpenEth();
  cpm_answers = false;
  script->on_wait = [this](int, testing::SocketScript& s) {
    const Bytes& sent = s.sent.back();
    const auto number = static_cast<uint16_t>(sent[0] | (sent[1] << 8));
    s.incoming.push_back(EthDatagram(number + 7, LongAnswer(0x7D, 0x00, Bytes{1})));
    clock.Advance(10ms);
  };
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer).kind, StatusKind::kNoAnswer);
  EXPECT_EQ(script->sent.size(), 4u);
  EXPECT_EQ(script->wait_slices.size(), 400u);
  EXPECT_EQ(clock.TickCount() - start, 4000u + 20u) << "four seconds and two 10 ms pauses";
}

TEST_F(EthLinkTest, OddDatagramsArePaddedAndCounted) {
  auto link = OpenEth();
  const TrafficCounters before = link->Counters();
  struct Case {
    size_t req_len;
    size_t datagram;
    bool padded;
  };
  for (const Case c : {Case{0, 16, false}, Case{1, 18, true}, Case{100, 116, false}}) {
    script->sent.clear();
    const Bytes request(c.req_len, 0x5A);
    ASSERT_TRUE(link->Exchange(kServiceTunnel, request, answer).ok());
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
  const TrafficCounters& after = link->Counters();
  EXPECT_EQ(after.requests_sent - before.requests_sent, 3u);
  EXPECT_EQ(after.bytes_sent - before.bytes_sent, 60u + 60u + 158u);
  // The answers: tunnel echoes reversed, 0, 1 and 100 data bytes in 6 + 10 + n.
  EXPECT_EQ(after.answers_received, 4u);
  EXPECT_EQ(after.bytes_received, 60u /*status*/ + 60u + 60u + 158u);
}

TEST_F(EthLinkTest, StaleDatagramsAreDrainedBeforeTheRequest) {
  auto link = OpenEth();
  // Stale datagrams that would pass as the next answer (number 2, the status
  // request at opening being number 1) if they were kept.
  script->incoming.push_back(EthDatagram(2, LongAnswer(0x7D, 0x00, Bytes{'S', 'T', 'A'})));
  script->incoming.push_back(EthDatagram(2, LongAnswer(0x7D, 0x00, Bytes{'L', 'E'})));
  cpm.tunnel_answer = [](const Bytes&) { return Bytes{'F', 'R', 'E', 'S', 'H'}; };
  ASSERT_TRUE(link->Exchange(kServiceTunnel, {}, answer).ok());
  EXPECT_EQ(LastRequestNumber(), 2);
  EXPECT_EQ(std::string(answer.bytes().begin(), answer.bytes().end()), "FRESH");
  EXPECT_EQ(link->Counters().answers_received, 2u) << "drained datagrams are no answers";
}

TEST_F(EthLinkTest, BroadcastAwaitsNothing) {
  auto link = OpenEth(Loopback(kBroadcastAddr));
  cpm_answers = false;
  ASSERT_TRUE(link->Exchange(kServiceControlWord, Bytes{0x41}, answer).ok());
  EXPECT_EQ(answer.length, 0);
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->sent[0][6 + 4], kBroadcastAddr);
  EXPECT_EQ(script->sent[0][6 + 6], 0x64);
  EXPECT_TRUE(script->wait_slices.empty());
}

TEST_F(EthLinkTest, SilentCpmGetsFourSendsOfHundredSlicesAndTheRepeatTraces) {
  auto link = OpenEth();
  cpm_answers = false;
  const uint32_t start = clock.TickCount();
  answer.length = 17;
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer), (Status{StatusKind::kNoAnswer, 0}));
  EXPECT_EQ(answer.length, 0);
  ASSERT_EQ(script->sent.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(script->sent[i][0], static_cast<uint8_t>(2 + i)) << "each repeat is a new request";
  }
  EXPECT_EQ(traces, FourFailedAttempts({}));
  // The answer waits use the socket's slices; the only sleeps are the two pauses.
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{10ms, 10ms}));
  EXPECT_EQ(script->wait_slices, std::vector<std::chrono::milliseconds>(400, 10ms));
  EXPECT_EQ(clock.TickCount() - start, 4 * 1000u + 20u);
}

TEST_F(EthLinkTest, RefusedFrameDoesNotEndTheWaitTheAnswerDoes) {
  auto link = OpenEth();
  cpm_answers = false;
  script->on_wait = [](int slice, testing::SocketScript& s) {
    const Bytes& sent = s.sent.back();
    const auto number = static_cast<uint16_t>(sent[0] | (sent[1] << 8));
    if (slice == 20) s.incoming.push_back(EthDatagram(number, Bytes{0x68, 0x03, 0x03, 0x68}));
    if (slice == 41) s.incoming.push_back(EthDatagram(number, LongAnswer(0x7D, 0x00, Bytes{7})));
  };
  ASSERT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok());
  EXPECT_EQ(answer.bytes().size(), 1u);
  EXPECT_EQ(answer.data[0], 7);
  EXPECT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->wait_slices.size(), 42u);
}

TEST_F(EthLinkTest, ReceiveNeverExceedsTheBuffer) {
  auto link = OpenEth();
  script->on_send = [](const Bytes& sent, testing::SocketScript& s) {
    Bytes huge = EthDatagram(static_cast<uint16_t>(sent[0] | (sent[1] << 8)),
                             LongAnswer(0x7D, 0x00, Bytes(200, 1)));
    huge.resize(3000, 0xEE);
    s.incoming.push_back(huge);
  };
  EXPECT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok())
      << "the frame at the start of an overlong datagram counts";
  EXPECT_EQ(answer.length, 200);
  EXPECT_EQ(script->largest_receive_capacity, 1417u);
  EXPECT_EQ(link->Counters().bytes_received - 60u, WireLength(3000));
}

TEST_F(EthLinkTest, OpenFailuresAreTracedAndTheLinkIsClosed) {
  struct Case {
    const char* name;
    int testing::SocketScript::*error;
    Status status;
    Lines traces;
  };
  const Case cases[] = {
      {"socket",
       &testing::SocketScript::open_error,
       {StatusKind::kSocketFailed, 24, "words of 24"},
       {"socket(1) failed; 24", "TSynPlcCom::CloseComEth"}},
      {"nonblocking",
       &testing::SocketScript::nonblock_error,
       {StatusKind::kSocketFailed, 24, "words of 24"},
       {"ioctlsocket(1) failed; 24", "TSynPlcCom::CloseComEth"}},
      {"connect",
       &testing::SocketScript::connect_error,
       {StatusKind::kConnectFailed, 24, "words of 24"},
       {"connect(1) failed: 24", "TSynPlcCom::CloseComEth"}},
  };
  // The status carries the system's words for the number beside it.
  error_text = Words;
  for (const Case& c : cases) {
    *script = testing::SocketScript{};
    script->clock = &clock;
    (*script).*c.error = 24;
    traces.clear();
    const OpenedLink opened = OpenLink("E", "127.0.0.1", 0, "0", Services());
    EXPECT_EQ(opened.code, OpenCode::kLinkFailed) << c.name;
    EXPECT_EQ(opened.link, nullptr) << c.name;
    EXPECT_EQ(opened.status, c.status) << c.name;
    EXPECT_EQ(traces, c.traces) << c.name;
    EXPECT_EQ(script->closes, 1) << c.name;
    EXPECT_TRUE(script->sent.empty()) << c.name;
  }
}

// A socket that keeps an empty datagram waiting (it counts 0 bytes, so it is
// never taken) while the clock stands still: the wait still ends, by its
// slice bound, and the exchange fails instead of spinning for ever.
TEST_F(EthLinkTest, WaitEndsWhenTheClockStandsStill) {
  auto link = OpenEth();
  cpm_answers = false;
  script->on_send = [](const Bytes&, testing::SocketScript& s) { s.incoming.push_back(Bytes{}); };
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer).kind, StatusKind::kNoAnswer);
  EXPECT_EQ(script->sent.size(), 4u);
  EXPECT_EQ(script->wait_slices.size(), 4000u);
}

// A stop asked for between two attempts sends no further attempt and gives
// up without the repeat lines.
TEST_F(EthLinkTest, StopRequestEndsTheExchangeBeforeTheNextAttempt) {
  LinkServices services = Services();
  int asked = 0;
  int stop_after = 1;
  services.stop_requested = [&] { return ++asked > stop_after; };
  EthLink link(Loopback(), services);
  ASSERT_TRUE(link.Open().ok()) << "the first attempt of the status request is answered";
  Forget();
  cpm_answers = false;
  asked = 0;
  stop_after = 2;
  EXPECT_EQ(link.Exchange(kServiceIdent, {}, answer).kind, StatusKind::kCancelled);
  EXPECT_EQ(script->sent.size(), 2u);
  EXPECT_TRUE(traces.empty()) << "no repeat line and no give-up line";
  EXPECT_TRUE(clock.sleeps.empty());
  // Stopped at once: nothing is sent at all.
  Forget();
  asked = 0;
  stop_after = 0;
  EXPECT_EQ(link.Exchange(kServiceIdent, {}, answer).kind, StatusKind::kCancelled);
  EXPECT_TRUE(script->sent.empty());
}

TEST_F(EthLinkTest, ExchangeFailuresAreTracedWithTheErrorNumber) {
  struct Case {
    const char* name;
    int testing::SocketScript::*error;
    int value;
    bool datagram_waiting;
    Status status;
    Lines attempt_traces;
    size_t sent;
  };
  // A failing pending-byte count before the send is traced and the request
  // still goes; a waiting datagram that cannot be received is dropped from
  // the drain without a trace.
  const Case cases[] = {
      {"pending count",
       &testing::SocketScript::pending_error,
       5,
       false,
       {StatusKind::kReceiveFailed, 5, "words of 5"},
       {"SendMessEth(1) failed: 5", "RecMessEth(1) failed: 5"},
       4},
      {"send",
       &testing::SocketScript::send_error,
       111,
       false,
       {StatusKind::kSendFailed, 111, "words of 111"},
       {"SendMessEth(2) failed: 111"},
       0},
      {"receive",
       &testing::SocketScript::receive_error,
       104,
       true,
       {StatusKind::kReceiveFailed, 104, "words of 104"},
       {"RecMessEth(2) failed: 104"},
       4},
  };
  error_text = Words;
  for (const Case& c : cases) {
    auto link = OpenEth();
    (*script).*c.error = c.value;
    if (c.datagram_waiting) script->incoming.push_back(Bytes{1, 2, 3});
    EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer), c.status) << c.name;
    EXPECT_EQ(traces, FourFailedAttempts(c.attempt_traces)) << c.name;
    EXPECT_EQ(script->sent.size(), c.sent) << c.name;
    (*script).*c.error = 0;
    script->incoming.clear();
  }
}

// A request number is taken by a request that goes out: a refused frame and
// a failed send take none, so the CPM sees the numbers one by one.
TEST_F(EthLinkTest, RequestsNotSentTakeNoNumber) {
  auto link = OpenEth();
  EXPECT_EQ(link->Exchange(0x31, {}, answer), (Status{StatusKind::kRefusedService, 0}));
  EXPECT_TRUE(script->sent.empty());
  EXPECT_EQ(link->Exchange(kServiceTunnel, Bytes(kDataAreaSize + 1, 0), answer).kind,
            StatusKind::kRefusedService)
      << "a request longer than the data area";
  script->send_error = 111;
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer), (Status{StatusKind::kSendFailed, 111}));
  script->send_error = 0;
  ASSERT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok());
  EXPECT_EQ(LastRequestNumber(), 2) << "the opening's request was number 1";
}

// With a single attempt a silent CPM gets one request, one answer wait and
// no pause; switched off again, the link repeats as before.
TEST_F(EthLinkTest, SingleAttemptSendsOnceWithoutPauses) {
  auto link = OpenEth();
  cpm_answers = false;
  link->SetSingleAttempt(true);
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer), (Status{StatusKind::kNoAnswer, 0}));
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->sent[0][0], 2);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(clock.TickCount() - start, 1000u);
  EXPECT_EQ(traces, Lines{kGiveUp});

  cpm_answers = true;
  ASSERT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok());
  EXPECT_EQ(LastRequestNumber(), 3);
  link->SetSingleAttempt(false);
  cpm_answers = false;
  Forget();
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer), (Status{StatusKind::kNoAnswer, 0}));
  EXPECT_EQ(script->sent.size(), 4u);
}

TEST_F(EthLinkTest, CloseReleasesTheSocketOnceAndTraces) {
  auto link = OpenEth();
  link->Close();
  EXPECT_EQ(script->closes, 1);
  EXPECT_EQ(traces, Lines{"TSynPlcCom::CloseComEth"});
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer), (Status{StatusKind::kNotOpen, 0}));
  EXPECT_TRUE(script->sent.empty());
  link.reset();
  EXPECT_EQ(traces.size(), 1u) << "a closed link is not closed again when destroyed";

  // A link destroyed while open is closed then.
  auto second = OpenEth();
  second.reset();
  EXPECT_EQ(script->closes, 2);
  EXPECT_EQ(traces, Lines{"TSynPlcCom::CloseComEth"});

  EthLink never_opened(Loopback(), Services());
  answer.length = 17;
  EXPECT_EQ(never_opened.Exchange(kServiceIdent, {}, answer).kind, StatusKind::kNotOpen);
  EXPECT_EQ(answer.length, 0);
}

}  // namespace
}  // namespace zentor
