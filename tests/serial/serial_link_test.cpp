// The serial link's logic against a scripted port: no terminal, no waiting.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "plccom/serial_stream.h"
#include "tests/serial/serial_port_double.h"
#include "tests/support/fake_clock.h"

namespace zentor {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::PortScript;
using testing::ScriptedPort;
using Bytes = std::vector<uint8_t>;
using Sleeps = std::vector<milliseconds>;

// The worked identification request with the serial link's own address 0x7E.
const Bytes kIdentRequest = {0x68, 0x04, 0x04, 0x68, 0x00, 0x7E, 0x6C, 0x01, 0xEB, 0x16};

// A long answer from station 0 to 0x7E: 68 LE LE 68 7E 00 08 data FCS 16.
Bytes LongAnswer(const Bytes& data) {
  Bytes frame = {0x68,
                 static_cast<uint8_t>(data.size() + 3),
                 static_cast<uint8_t>(data.size() + 3),
                 0x68,
                 0x7E,
                 0x00,
                 0x08};
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  frame.reserve(frame.size() + data.size() + 2);
  frame.insert(frame.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (size_t i = 4; i < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame.push_back(sum);
  frame.push_back(0x16);
  return frame;
}

Bytes Data(size_t count) {
  Bytes data(count);
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  return data;
}

class SerialLink : public ::testing::Test {
 protected:
  LinkServices Services() {
    LinkServices services;
    services.clock = &clock_;
    services.make_serial = [this]() -> std::unique_ptr<SerialPort> {
      ++ports_made_;
      return std::make_unique<ScriptedPort>(script_);
    };
    return services;
  }

  // COM1 at 9600 baud, station 0, open, with the opening calls forgotten.
  void Open() {
    ASSERT_TRUE(link_->Open().ok());
    script_->calls.clear();
    clock_.sleeps.clear();
  }
  bool Exchange(uint8_t service, const Bytes& request = {}) {
    return link_->Exchange(service, request, answer_).ok();
  }
  Bytes AnswerBytes() const { return Bytes(answer_.bytes().begin(), answer_.bytes().end()); }

  // Sleeps after the send (5 ms) and the fixed wait before polling (100 ms).
  static Sleeps ExchangeStart() { return {milliseconds(5), milliseconds(100)}; }

  FakeClock clock_;
  std::shared_ptr<PortScript> script_ = std::make_shared<PortScript>();
  int ports_made_ = 0;
  std::unique_ptr<Link> link_ = MakeSerialLink(SerialSettings{}, Services());
  Answer answer_;
};

struct OpenCase {
  const char* link;
  const char* data;
  const char* station;
  uint8_t code;
  const char* connect;  // expected Open call when the port is opened
  const char* config;
  uint8_t plc_addr;
};

TEST_F(SerialLink, DescriptionsOpenAndConfigureThePort) {
  const OpenCase cases[] = {
      {"COM7", "9600", "5", 2, nullptr, nullptr, 0},
      {"COM0", "9600", "5", 2, nullptr, nullptr, 0},
      {"COM2", "9650", "5", 0, "Open COM2", "Configure 9600 8 E 0 0 0", 5},
      {"3", "115200", "0", 0, "Open COM3", "Configure 115200 8 E 0 0 0", 0},
      {"COM6", "1299", "0", 0, "Open COM6", "Configure 1200 8 E 0 0 0", 0},
      {"COM1", "9700", "5", 3, nullptr, nullptr, 0},
      {"COM1", "230400", "5", 3, nullptr, nullptr, 0},
      {"COM1", "", "5", 3, nullptr, nullptr, 0},
      {"COM1", "9600", "", 5, nullptr, nullptr, 0},
      {"COM1", "9600", "121", 5, nullptr, nullptr, 0},
      {"COM1", "9600", "127", 5, nullptr, nullptr, 0},
      {"COM1", "9600", "251", 5, nullptr, nullptr, 0},
      {"COM1", "9600", "128", 0, "Open COM1", "Configure 9600 8 E 0 0 0", 128},
      {"COM1", "9600", "250", 0, "Open COM1", "Configure 9600 8 E 0 0 0", 250},
      {"COM1", "9600", "120", 0, "Open COM1", "Configure 9600 8 E 0 0 0", 120},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + c.data + " " + c.station);
    script_->calls.clear();
    ports_made_ = 0;
    OpenedLink opened = OpenLink(c.link, c.data, 0, c.station, Services());
    EXPECT_EQ(static_cast<int>(opened.code), c.code);
    if (c.code != 0) {
      EXPECT_EQ(opened.link, nullptr);
      EXPECT_EQ(ports_made_, 0);
      continue;
    }
    ASSERT_NE(opened.link, nullptr);
    EXPECT_EQ(opened.link->Kind(), LinkKind::kSerial);
    // RTS toggling is asked for before the port is opened and configured.
    EXPECT_EQ(script_->calls, (std::vector<std::string>{"SetRtsToggle 1", c.connect, c.config}));
    // The request goes from 0x7E to the station.
    script_->on_send = [&](const Bytes&) { script_->Deliver({0xE5}); };
    EXPECT_TRUE(opened.link->Exchange(kServiceIdent, {}, answer_).ok());
    ASSERT_GE(script_->sent.size(), 6u);
    EXPECT_EQ(script_->sent[4], c.plc_addr);
    EXPECT_EQ(script_->sent[5], 0x7E);
    script_->sent.clear();
    script_->on_send = nullptr;
    opened.link->Close();
    EXPECT_TRUE(script_->closed);
    EXPECT_TRUE(script_->destroyed);
    script_->closed = script_->destroyed = false;
  }
}

TEST_F(SerialLink, ParityFlagFalseConfiguresNoParity) {
  SerialSettings settings;
  settings.port_number = 4;
  settings.baud_rate = 19200;
  settings.even_parity = false;
  auto link = MakeSerialLink(settings, Services());
  ASSERT_TRUE(link->Open().ok());
  ASSERT_EQ(script_->calls.size(), 3u);
  EXPECT_EQ(script_->calls[2], "Configure 19200 8 N 0 0 0");
}

TEST_F(SerialLink, PortNumberOutsideOneToSixOpensCom1WhenReachedDirectly) {
  for (int number : {0, 7, -1}) {
    script_->calls.clear();
    SerialSettings settings;
    settings.port_number = number;
    auto link = MakeSerialLink(settings, Services());
    EXPECT_TRUE(link->Open().ok());
    ASSERT_GE(script_->calls.size(), 2u);
    EXPECT_EQ(script_->calls[1], "Open COM1");
    link->Close();
    EXPECT_TRUE(script_->destroyed);
  }
}

TEST_F(SerialLink, ExchangeSendsTheFrameAndCopiesTheAnswerData) {
  Open();
  const Bytes data = Data(68);
  script_->on_send = [&](const Bytes&) { script_->Deliver(LongAnswer(data)); };
  ASSERT_TRUE(Exchange(kServiceIdent));
  EXPECT_EQ(script_->sent, kIdentRequest);
  EXPECT_EQ(AnswerBytes(), data);
  EXPECT_EQ(link_->Counters().requests_sent, 1u);
  EXPECT_EQ(link_->Counters().bytes_sent, 10u);
  // Purge and a free output queue before the send.
  EXPECT_EQ(script_->calls[0], "Purge");
  EXPECT_EQ(script_->calls[1], "CanWrite 100");
  // Two polls with the same count, then one read of the whole answer.
  EXPECT_EQ(clock_.sleeps, (Sleeps{milliseconds(5), milliseconds(100), milliseconds(5)}));
  EXPECT_EQ(script_->reads, (std::vector<size_t>{data.size() + 9}));
}

TEST_F(SerialLink, RequestDataGoesBehindTheServiceCode) {
  Open();
  const Bytes request = {0x2A, 0x00, 0x00, 0x10, 0x00};
  script_->on_send = [&](const Bytes&) { script_->Deliver({0xE5}); };
  ASSERT_TRUE(Exchange(kServiceReadMemory, request));
  EXPECT_EQ(script_->sent, (Bytes{0x68, 0x09, 0x09, 0x68, 0x00, 0x7E, 0x6C, 0x02, 0x2A, 0x00, 0x00,
                                  0x10, 0x00, 0x26, 0x16}));
  EXPECT_EQ(answer_.length, 0);
}

TEST_F(SerialLink, AnswerInTwoPiecesIsAssembledBehindEachOther) {
  // The second case has two pieces of the same size: after the failed check
  // the count seen before is forgotten, so the second piece too is read only
  // once it stood still for two polls.
  struct Case {
    size_t data;
    size_t first;
  };
  for (const Case c : {Case{20, 9}, Case{9, 9}}) {
    SCOPED_TRACE(c.data);
    Open();
    script_->reads.clear();
    const Bytes answer = LongAnswer(Data(c.data));
    const Bytes first(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(c.first));
    const Bytes second(answer.begin() + static_cast<std::ptrdiff_t>(c.first), answer.end());
    script_->on_send = [&](const Bytes&) { script_->Deliver(first); };
    // The second piece arrives during the wait after the first failed the check.
    bool delivered = false;
    clock_.on_sleep = [&](milliseconds d) {
      if (d == milliseconds(100) && !script_->reads.empty() && !delivered) {
        script_->Deliver(second);
        delivered = true;
      }
    };
    ASSERT_TRUE(Exchange(kServiceIdent));
    EXPECT_EQ(script_->reads, (std::vector<size_t>{first.size(), second.size()}));
    EXPECT_EQ(AnswerBytes(), Data(c.data));
    // After the failed check the next poll follows at once, with no 5 ms sleep.
    EXPECT_EQ(clock_.sleeps, (Sleeps{milliseconds(5), milliseconds(100), milliseconds(5),
                                     milliseconds(100), milliseconds(5)}));
    clock_.on_sleep = nullptr;
    link_->Close();
  }
}

TEST_F(SerialLink, GrowingQueueIsReadOnlyOnceItStandsStill) {
  Open();
  const Bytes answer = LongAnswer(Data(30));
  size_t next = 0;
  script_->on_send = [&](const Bytes&) { script_->Deliver({answer[next++]}); };
  // One more byte arrives during every poll pause until the answer is complete.
  clock_.on_sleep = [&](milliseconds d) {
    if (d == milliseconds(5) && next > 0 && next < answer.size()) {
      script_->Deliver({answer[next++]});
    }
  };
  ASSERT_TRUE(Exchange(kServiceIdent));
  EXPECT_EQ(script_->reads, (std::vector<size_t>{answer.size()}));
  // Every count from 2 (one byte came during the pause after sending) to the
  // full length was seen, the last one twice.
  std::vector<size_t> expected;
  for (size_t n = 2; n <= answer.size(); ++n) expected.push_back(n);
  expected.push_back(answer.size());
  EXPECT_EQ(script_->waiting_answers, expected);
  EXPECT_EQ(answer_.length, 30);
}

TEST_F(SerialLink, RefusedAnswerWithNothingMoreEndsAtOnce) {
  Open();
  Bytes answer = LongAnswer(Data(4));
  answer[answer.size() - 2] ^= 0x01;
  script_->on_send = [&](const Bytes&) { script_->Deliver(answer); };
  EXPECT_EQ(link_->Exchange(kServiceIdent, {}, answer_).kind, StatusKind::kBadAnswer);
  EXPECT_EQ(answer_.length, 0);
  EXPECT_EQ(script_->reads, (std::vector<size_t>{answer.size()}));
  EXPECT_EQ(script_->can_read_calls, 2);
  EXPECT_EQ(clock_.sleeps,
            (Sleeps{milliseconds(5), milliseconds(100), milliseconds(5), milliseconds(100)}));
}

// A port that could not be opened counts as open, as it always did; its
// exchanges fail with the reason the system gave at the opening, in words,
// not with the later complaint that the port is not open.
TEST_F(SerialLink, PortThatDidNotOpenFailsWithTheOpeningsError) {
  script_->open_fails = true;
  script_->open_error = 2;
  script_->send_limit = 0;
  LinkServices services = Services();
  services.error_text = [](int64_t error) { return "words of " + std::to_string(error); };
  link_ = MakeSerialLink(SerialSettings{}, services);
  Open();
  EXPECT_EQ(link_->Exchange(kServiceIdent, {}, answer_),
            (Status{StatusKind::kSendFailed, 2, "words of 2"}));
  // Without the system's words, the number.
  link_ = MakeSerialLink(SerialSettings{}, Services());
  Open();
  EXPECT_EQ(StatusText(link_->Exchange(kServiceIdent, {}, answer_)),
            "the request could not be sent (error 2)");
}

TEST_F(SerialLink, SilentLineGivesUpAfterOneHundredPolls) {
  Open();
  EXPECT_EQ(link_->Exchange(kServiceIdent, {}, answer_).kind, StatusKind::kNoAnswer);
  EXPECT_EQ(script_->can_read_calls, 100);
  ASSERT_EQ(clock_.sleeps.size(), 102u);
  EXPECT_EQ(clock_.TotalSlept(), milliseconds(5 + 100 + 100 * 5));
  // No repeat on this link: one request only.
  EXPECT_EQ(script_->sent, kIdentRequest);
}

// The link sends each request once; the CPM's identification read, which a
// client repeats twice, tells those rounds as repeats of its request.
TEST_F(SerialLink, RoundsOfACallerAreToldAsRepeats) {
  LinkServices services = Services();
  std::vector<LinkRepeat> told;
  services.repeating = [&told](const LinkRepeat& repeat) { told.push_back(repeat); };
  std::unique_ptr<Link> link = MakeSerialLink(SerialSettings{}, services);
  ASSERT_TRUE(link->Open().ok());
  CpmClient client(std::move(link), clock_);
  CpmIdentBlock ident;
  EXPECT_EQ(client.ReadIdent(ident).kind, StatusKind::kNoAnswer);
  ASSERT_EQ(told.size(), 2u);
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(told[k].attempt, k + 2);
    EXPECT_EQ(told[k].attempts, 3u);
    EXPECT_EQ(told[k].failed.kind, StatusKind::kNoAnswer);
  }
  // A single exchange afterwards is no round: nothing is told.
  Answer answer;
  EXPECT_FALSE(client.link().Exchange(kServiceIdent, {}, answer).ok());
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(SerialLink, ReadsNeverRunPastTheReceiveArea) {
  Open();
  // A line that keeps delivering bytes that never form an answer.
  script_->on_send = [&](const Bytes&) { script_->Deliver(Bytes(200, 0x55)); };
  clock_.on_sleep = [&](milliseconds d) {
    if (d == milliseconds(100) && !script_->reads.empty()) script_->Deliver(Bytes(200, 0x55));
  };
  EXPECT_FALSE(Exchange(kServiceIdent));
  size_t total = 0;
  for (size_t n : script_->reads) total += n;
  EXPECT_EQ(script_->reads, (std::vector<size_t>{200, 70}));
  EXPECT_EQ(total, 270u);
}

TEST_F(SerialLink, FullLengthAnswerFitsTheReceiveArea) {
  Open();
  const Bytes data = Data(250);
  script_->on_send = [&](const Bytes&) { script_->Deliver(LongAnswer(data)); };
  ASSERT_TRUE(Exchange(kServiceIdent));
  EXPECT_EQ(AnswerBytes(), data);
}

TEST_F(SerialLink, FailingPortShowsUpAsFailedExchanges) {
  Open();
  // A busy output queue costs one 100 ms pause but the frame is still sent.
  script_->can_write = false;
  script_->on_send = [&](const Bytes&) { script_->Deliver({0xE5}); };
  EXPECT_TRUE(Exchange(kServiceIdent));
  EXPECT_EQ(clock_.sleeps.front(), milliseconds(100));

  // Fewer bytes written than the frame holds: failure, nothing counted, no answer wait.
  script_->send_limit = 3;
  clock_.sleeps.clear();
  const uint32_t sent_before = link_->Counters().requests_sent;
  EXPECT_EQ(link_->Exchange(kServiceIdent, {}, answer_).kind, StatusKind::kSendFailed);
  EXPECT_EQ(link_->Counters().requests_sent, sent_before);
  EXPECT_EQ(clock_.sleeps, (Sleeps{milliseconds(100), milliseconds(5)}));
}

TEST_F(SerialLink, RefusedServiceCodeSendsNothing) {
  Open();
  EXPECT_EQ(link_->Exchange(0x31, {}, answer_).kind, StatusKind::kRefusedService);
  EXPECT_EQ(link_->Exchange(0x00, {}, answer_).kind, StatusKind::kRefusedService);
  EXPECT_TRUE(script_->sent.empty());
  // The queues were purged before the frame was refused.
  EXPECT_EQ(script_->calls, (std::vector<std::string>{"Purge", "CanWrite 100", "Purge",
                                                       "CanWrite 100"}));
}

TEST_F(SerialLink, NoExchangeWithoutAnOpenSerialLink) {
  EXPECT_EQ(link_->Exchange(kServiceIdent, {}, answer_).kind, StatusKind::kNotOpen);
  EXPECT_EQ(ports_made_, 0);
  Open();
  link_->Close();
  answer_.length = 17;
  EXPECT_EQ(link_->Exchange(kServiceIdent, {}, answer_).kind, StatusKind::kNotOpen);
  EXPECT_EQ(answer_.length, 0);
  EXPECT_TRUE(script_->sent.empty());
}

TEST_F(SerialLink, NoPortObjectLeavesTheLinkOpenButFailing) {
  LinkServices services = Services();
  services.make_serial = [] { return std::unique_ptr<SerialPort>(); };
  OpenedLink opened = OpenLink("COM1", "9600", 0, "0", services);
  ASSERT_EQ(opened.code, OpenCode::kOpen);
  EXPECT_FALSE(opened.link->Exchange(kServiceIdent, {}, answer_).ok());
  EXPECT_TRUE(clock_.sleeps.empty()) << "no port: nothing to send or wait for";
}

}  // namespace
}  // namespace zentor
