// The serial link end to end: the real port class on a pseudo-terminal, the
// simulated CPM answering bare frames on its far side.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/serial_calls_posix.h"
#include "platform/system_link_services.h"
#include "platform/system_clock.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "sim/cpm_simulator.h"
#include "sim/serial_transport.h"
#include "tests/serial/pty_support.h"
#include "tests/support/fake_clock.h"

namespace zentor {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// The real clock, with every sleep recorded.
class RecordingClock final : public Clock {
 public:
  uint32_t TickCount() override { return SystemClock().TickCount(); }
  void Sleep(milliseconds duration) override {
    sleeps.push_back(duration);
    SystemClock().Sleep(duration);
  }
  size_t Count(milliseconds duration) const {
    return static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), duration));
  }
  std::vector<milliseconds> sleeps;
};

// What the link asked of the port: 'W' WaitingData answers, 'R' read counts.
struct PortEvent {
  char kind;
  size_t count;
  bool operator==(const PortEvent&) const = default;
};
struct PortLog {
  std::vector<PortEvent> events;
  std::vector<std::string> configs;
  std::vector<size_t> Reads() const {
    std::vector<size_t> reads;
    for (const PortEvent& e : events) {
      if (e.kind == 'R') reads.push_back(e.count);
    }
    return reads;
  }
};

// The real port, watched.
class WatchedPort final : public SerialPort {
 public:
  explicit WatchedPort(std::shared_ptr<PortLog> log) : log_(std::move(log)) {}
  bool SetRtsToggle(bool enable) override { return port_.SetRtsToggle(enable); }
  bool Open(std::string_view name) override { return port_.Open(name); }
  bool Configure(uint32_t baud, int bits, char parity, int stop, bool soft, bool hard) override {
    log_->configs.push_back(std::to_string(baud) + " " + parity);
    return port_.Configure(baud, bits, parity, stop, soft, hard);
  }
  void Purge() override { port_.Purge(); }
  bool CanWrite(milliseconds timeout) override { return port_.CanWrite(timeout); }
  size_t Write(std::span<const uint8_t> bytes) override { return port_.Write(bytes); }
  bool CanRead(milliseconds timeout) override { return port_.CanRead(timeout); }
  size_t WaitingData() override {
    const size_t n = port_.WaitingData();
    log_->events.push_back({'W', n});
    return n;
  }
  size_t Read(std::span<uint8_t> area) override {
    const size_t n = port_.Read(area);
    log_->events.push_back({'R', n});
    return n;
  }
  void Close() override { port_.Close(); }

 private:
  std::shared_ptr<PortLog> log_;
  SerialDevice port_;
};

class SerialLinkOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    const sim::SimStartError started = transport_.Open();
    ASSERT_TRUE(started.ok()) << started.detail;
    env_.emplace("ZENTOR_COM1", transport_.TerminalPath().c_str());
    ASSERT_TRUE(transport_.Start());
  }
  void TearDown() override { transport_.Stop(); }

  LinkServices Services(Clock& clock) {
    LinkServices services;
    services.clock = &clock;
    services.make_serial = [this]() -> std::unique_ptr<SerialPort> {
      return std::make_unique<WatchedPort>(log_);
    };
    return services;
  }
  // COM1 at the rate, station 0.
  std::unique_ptr<Link> Open(Clock& clock, const char* rate) {
    OpenedLink opened = OpenLink("COM1", rate, 0, "0", Services(clock));
    EXPECT_EQ(opened.code, OpenCode::kOpen);
    return std::move(opened.link);
  }

  Bytes IdentBlock() {
    std::lock_guard<std::mutex> lock(sim_mutex_);
    return sim_.ident_block();
  }

  void ExpectIdentAnswer(Link& link) {
    Answer answer;
    ASSERT_TRUE(link.Exchange(kServiceIdent, {}, answer).ok());
    ASSERT_EQ(answer.length, sim::kIdentBlockSize);
    EXPECT_EQ(Bytes(answer.bytes().begin(), answer.bytes().end()), IdentBlock());
  }

  std::mutex sim_mutex_;
  sim::CpmSimulator sim_{sim::CpmConfig{}, SystemClock()};
  sim::SerialTransport transport_{[this](std::span<const uint8_t> frame) {
    std::lock_guard<std::mutex> lock(sim_mutex_);
    return sim_.HandleFrame(frame);
  }};
  std::optional<testing::ScopedEnv> env_;
  std::shared_ptr<PortLog> log_ = std::make_shared<PortLog>();
};

speed_t TerminalSpeed(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
  if (fd >= 0) close(fd);
  return ok ? cfgetospeed(&t) : B0;
}

TEST_F(SerialLinkOnPty, ExchangesAt9600And115200Baud) {
  struct RateCase {
    const char* text;
    speed_t speed;
  };
  for (const RateCase& rate : {RateCase{"9600", B9600}, RateCase{"115200", B115200}}) {
    SCOPED_TRACE(rate.text);
    RecordingClock clock;
    auto link = Open(clock, rate.text);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(TerminalSpeed(transport_.TerminalPath()), rate.speed);
    ExpectIdentAnswer(*link);
    // The whole client runs over the serial line too.
    CpmClient client(std::move(link), clock);
    EXPECT_TRUE(client.ConnectPlc().ok());
    client.Close();
  }
  std::lock_guard<std::mutex> lock(sim_mutex_);
  for (const sim::ReceivedRequest& request : sim_.requests()) {
    EXPECT_FALSE(request.from_datagram);
    EXPECT_TRUE(request.valid);
    EXPECT_EQ(request.source, kOwnAddrSerial);
  }
}

TEST_F(SerialLinkOnPty, AnswerInTwoPiecesIsAssembled) {
  sim::SerialFaults faults;
  faults.split = true;
  faults.split_first_bytes = 9;
  // The first piece is there when the link starts polling (after its 100 ms
  // wait), the second comes in the middle of its 100 ms wait after the check
  // refused the first.
  faults.split_pause = milliseconds(160);
  transport_.SetFaults(faults);
  RecordingClock clock;
  auto link = Open(clock, "115200");
  ASSERT_NE(link, nullptr);
  ExpectIdentAnswer(*link);
  const size_t frame_size = sim::kIdentBlockSize + 9;
  EXPECT_EQ(log_->Reads(), (std::vector<size_t>{9, frame_size - 9}));
}

TEST_F(SerialLinkOnPty, GrowingQueueIsNotReadUntilItStandsStill) {
  sim::SerialFaults faults;
  faults.slow = true;
  // 77 bytes 3 ms apart: the queue still grows for a good while after the
  // link's 100 ms wait, and faster than the link polls.
  faults.slow_gap = milliseconds(3);
  transport_.SetFaults(faults);
  RecordingClock clock;
  auto link = Open(clock, "115200");
  ASSERT_NE(link, nullptr);
  ExpectIdentAnswer(*link);
  // Every read comes right after two polls that saw the same count, and the
  // queue was seen growing at least once.
  const std::vector<PortEvent>& events = log_->events;
  bool grew = false;
  size_t reads = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == 'W' && i > 0 && events[i - 1].kind == 'W' && events[i].count > 0 &&
        events[i - 1].count > 0 && events[i].count != events[i - 1].count) {
      grew = true;
    }
    if (events[i].kind != 'R') continue;
    ++reads;
    ASSERT_GE(i, 2u);
    EXPECT_EQ(events[i - 1], (PortEvent{'W', events[i].count}));
    EXPECT_EQ(events[i - 2], (PortEvent{'W', events[i].count}));
  }
  EXPECT_TRUE(grew);
  EXPECT_GE(reads, 1u);
}

TEST_F(SerialLinkOnPty, RefusedAnswerWithNothingMoreEndsAtOnce) {
  sim::SerialFaults faults;
  faults.bad_check = true;
  transport_.SetFaults(faults);
  RecordingClock clock;
  auto link = Open(clock, "9600");
  ASSERT_NE(link, nullptr);
  const auto start = std::chrono::steady_clock::now();
  Answer answer;
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer).kind, StatusKind::kBadAnswer);
  EXPECT_EQ(answer.length, 0);
  // The wait before polling and the one after the refused check; no run of
  // a hundred polls.
  ASSERT_FALSE(clock.sleeps.empty());
  EXPECT_EQ(clock.sleeps.back(), milliseconds(100));
  EXPECT_LE(clock.sleeps.size(), 6u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
  EXPECT_EQ(transport_.AnswersSent(), 1u);
}

TEST_F(SerialLinkOnPty, ParityFlagFalseConfiguresNoParityAndStillExchanges) {
  RecordingClock clock;
  SerialSettings settings;
  settings.baud_rate = 38400;
  settings.even_parity = false;
  auto link = MakeSerialLink(settings, Services(clock));
  ASSERT_TRUE(link->Open().ok());
  EXPECT_EQ(log_->configs, (std::vector<std::string>{"38400 N"}));
  ExpectIdentAnswer(*link);
}

TEST(SerialLinkNoPort, PortThatCannotBeOpenedShowsUpAsFailingExchanges) {
  testing::ScopedEnv env("ZENTOR_COM1", "/nonexistent/ttyZ9");
  testing::FakeClock clock;
  LinkServices services = SystemLinkServices();
  services.clock = &clock;
  // The serial link counts as open whatever the port did.
  OpenedLink opened = OpenLink("COM1", "9600", 0, "0", services);
  ASSERT_EQ(opened.code, OpenCode::kOpen);
  EXPECT_EQ(opened.link->Kind(), LinkKind::kSerial);
  Answer answer;
  for (int i = 0; i < 2; ++i) {
    answer.length = 17;
    EXPECT_FALSE(opened.link->Exchange(kServiceIdent, {}, answer).ok());
    EXPECT_EQ(answer.length, 0);
  }
  EXPECT_EQ(opened.link->Counters().requests_sent, 0u);
  CpmClient client(std::move(opened.link), clock);
  EXPECT_FALSE(client.ConnectPlc().ok());
}

}  // namespace
}  // namespace zentor
