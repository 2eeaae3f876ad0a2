#include "sim/sim_host.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system_clock.h"
#include "sim/sim_record.h"
#include "tests/sim/sim_test_util.h"
#include "tests/sim/udp_client.h"
#include "tests/support/process_id.h"
#include "tests/support/sim_record.h"
#include "tests/support/test_files.h"

namespace zentor::sim {
namespace {

using testing::AnswerData;
using testing::Bytes;
using testing::Datagram;
using testing::LongRequest;
using testing::UdpClient;
using testing::WriteBlock;
namespace fs = std::filesystem;

const Bytes kStatusRequest{0x10, 0x00, 0x7D, 0x69, 0xE6, 0x16};

SimOptions Options(std::vector<std::string> args) {
  std::vector<const char*> argv{"zentor-sim"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  SimOptions options;
  const SimParseResult parsed = ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &options);
  EXPECT_EQ(parsed.outcome, ParseOutcome::kRun) << parsed.detail;
  return options;
}

class SimHostTest : public ::testing::Test {
 protected:
  SimHostTest()
      : folder_(fs::temp_directory_path() /
                ("zentor_host_" + std::to_string(zentor::testing::ProcessId()))) {
    fs::create_directories(folder_);
  }
  ~SimHostTest() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  SimHost Host(std::vector<std::string> args) {
    return SimHost(
        Options(std::move(args)), SystemClock(),
        [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          said_.push_back(line);
        },
        [](const std::string&) {});
  }
  std::vector<std::string> Said() {
    std::lock_guard<std::mutex> lock(mutex_);
    return said_;
  }

 private:
  fs::path folder_;
  std::mutex mutex_;
  std::vector<std::string> said_;
};

// The identification text (layout 0x01) that a module answers through the tunnel.
std::string IdentText(UdpClient& client, uint16_t* number, uint8_t address) {
  client.Exchange(Datagram(++*number, LongRequest(0x30, {0xF2, address, 0x05, 0x7E})));
  const Bytes answer =
      AnswerData(client.Exchange(Datagram(++*number, LongRequest(0x30, {0xF2, address, 0x95}))));
  if (answer.size() != 48) return "";
  return std::string(answer.begin() + 6, answer.begin() + 16);
}

TEST_F(SimHostTest, ServesEachCpmWithItsOwnModulesAndRecordsThem) {
  const Bytes image(300, 0x3C);
  zentor::testing::WriteBytes(Path("image.bin"), image);
  SimHost host =
      Host({"--port", "0", "--record", Path("record.jsonl"), "--module", "0:1", "--ident",
            "IO16 V1.00", "--ident-after", "IO16 V2.00", "--cpm", "--cpm", "--empty-slot", "silent",
            "--module", "0:2", "--expect", "0:2=" + Path("image.bin")});
  const SimStartError started = host.Start();
  ASSERT_TRUE(started.ok()) << started.detail;
  ASSERT_EQ(host.cpm_count(), 2u);
  ASSERT_NE(host.port(0), host.port(1));
  EXPECT_EQ(host.link(1), "127.0.0.1:" + std::to_string(host.port(1)));
  EXPECT_EQ(host.ReadyLines(), (std::vector<std::string>{"zentor-sim ready on " + host.link(0),
                                                         "zentor-sim ready on " + host.link(1)}));
  UdpClient first(host.port(0));
  UdpClient second(host.port(1));
  uint16_t number = 0;

  // An empty slot: an answer without data from the first CPM; none from the
  // second, whose next answer is the one to the request after it.
  const Bytes empty_slot = LongRequest(0x30, {0xF2, 0x05, 0x14});
  EXPECT_EQ(first.Exchange(Datagram(++number, empty_slot)).size(), 16u);
  second.Send(Datagram(++number, empty_slot));
  const Bytes next = second.Exchange(Datagram(++number, kStatusRequest));
  ASSERT_GE(next.size(), 2u);
  EXPECT_EQ(next[0], static_cast<uint8_t>(number));

  // Module 0:2 exists only behind the second CPM.
  EXPECT_EQ(IdentText(first, &number, 0x82), "");
  for (uint32_t offset = 0; offset < image.size(); offset += 200) {
    const size_t count = std::min<size_t>(200, image.size() - offset);
    const Bytes block(image.begin() + offset, image.begin() + offset + count);
    EXPECT_EQ(AnswerData(second.Exchange(Datagram(
                  ++number, LongRequest(0x30, WriteBlock(0x82, 0x80000000 + offset, block))))),
              Bytes{0xE5});
  }
  EXPECT_EQ(AnswerData(second.Exchange(
                Datagram(++number, LongRequest(0x30, WriteBlock(0x82, 0x80010000, {}))))),
            Bytes{0xE5});
  EXPECT_EQ(Said(), std::vector<std::string>{"cpm 2: module 0:2 holds the image (300 bytes)"});

  // Module 0:1 behind the first CPM takes its new identification on the
  // closing write; its twin behind the second CPM keeps the old one.
  EXPECT_EQ(IdentText(first, &number, 0x81), "IO16 V1.00");
  EXPECT_EQ(AnswerData(first.Exchange(
                Datagram(++number, LongRequest(0x30, WriteBlock(0x81, 0x80010000, {}))))),
            Bytes{0xE5});
  EXPECT_EQ(IdentText(first, &number, 0x81), "IO16 V2.00");
  EXPECT_EQ(IdentText(second, &number, 0x81), "IO16 V1.00");
  const size_t first_requests =
      host.WithCpm(0, [](CpmSimulator& s) { return s.requests().size(); });
  const size_t second_requests =
      host.WithCpm(1, [](CpmSimulator& s) { return s.requests().size(); });
  ASSERT_TRUE(host.Stop());

  std::string problem;
  const auto lines = zentor::testing::ReadSimRecord(Path("record.jsonl"), &problem);
  ASSERT_TRUE(lines) << problem;
  ASSERT_EQ(lines->size(), first_requests + second_requests);
  std::vector<uint32_t> seqs[2];
  for (const auto& line : *lines) {
    ASSERT_TRUE(line.cpm == 1 || line.cpm == 2) << line.cpm;
    EXPECT_EQ(line.link, host.link(static_cast<size_t>(line.cpm - 1)));
    seqs[line.cpm - 1].push_back(line.seq);
  }
  EXPECT_EQ(seqs[0].size(), first_requests);
  EXPECT_EQ(seqs[0].back(), first_requests);
  // The second CPM's silent empty slot, then its first image block.
  const auto& silent = (*lines)[1];
  EXPECT_EQ(silent.cpm, 2);
  EXPECT_EQ(silent.slot, 5);
  EXPECT_FALSE(silent.answered);
  bool saw_block = false;
  for (const auto& line : *lines) {
    if (line.cpm == 2 && line.command == 0xA6 && line.target == 0x80000000u) {
      EXPECT_EQ(line.slot, 2);
      EXPECT_EQ(line.count, 200u);
      EXPECT_TRUE(line.answered);
      saw_block = true;
    }
  }
  EXPECT_TRUE(saw_block);
}

#ifdef _WIN32
// Serial CPMs serve on a pseudo-terminal, which Windows does not have.
TEST_F(SimHostTest, ASerialCpmIsRefusedWithTheReason) {
  SimHost host(
      Options({"--port", "0", "--cpm", "--cpm", "--serial"}), SystemClock(),
      [](const std::string&) {}, [](const std::string&) {});
  const SimStartError started = host.Start();
  EXPECT_EQ(started.kind, SimStartErrorKind::kNoTerminal);
  EXPECT_EQ(started.detail,
            "cpm 2: serial CPMs need a pseudo-terminal, which Windows does not have; use UDP");
  EXPECT_EQ(host.cpm_count(), 0u);
}
#else
// A client on the far side of a serial CPM's pseudo-terminal.
Bytes SerialExchange(const std::string& path, const Bytes& frame, size_t answer_size) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  Bytes answer;
  if (write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) {
    pollfd ready{fd, POLLIN, 0};
    uint8_t buffer[64];
    while (answer.size() < answer_size && poll(&ready, 1, 5000) == 1) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      answer.insert(answer.end(), buffer, buffer + got);
    }
  }
  close(fd);
  return answer;
}

TEST_F(SimHostTest, ASerialCpmBesideAUdpOne) {
  std::vector<std::string> noted;
  SimHost host(
      Options({"--port", "0", "--verbose", "--record", Path("record.jsonl"), "--cpm", "--cpm",
               "--serial", "--station", "5"}),
      SystemClock(), [](const std::string&) {},
      [&noted](const std::string& line) { noted.push_back(line); });
  const SimStartError started = host.Start();
  ASSERT_TRUE(started.ok()) << started.detail;
  const std::vector<std::string> ready = host.ReadyLines();
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0], "zentor-sim ready on " + host.link(0));
  EXPECT_EQ(ready[1], "zentor-sim serial on " + host.link(1));
  EXPECT_EQ(host.port(1), 0);
  const Bytes status_to_5{0x10, 0x05, 0x7D, 0x69, 0xEB, 0x16};
  EXPECT_EQ(SerialExchange(host.link(1), status_to_5, 6),
            (Bytes{0x10, 0x7D, 0x05, 0x00, 0x82, 0x16}));
  ASSERT_TRUE(host.Stop());
  EXPECT_EQ(noted, (std::vector<std::string>{"cpm 2: <- 10 05 7D 69 EB 16",
                                             "cpm 2: -> 10 7D 05 00 82 16"}));
  std::string problem;
  const auto lines = zentor::testing::ReadSimRecord(Path("record.jsonl"), &problem);
  ASSERT_TRUE(lines) << problem;
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].link, host.link(1));
  EXPECT_EQ((*lines)[0].service, 0xFF);
}

#endif

TEST_F(SimHostTest, NothingServesWhenOneCpmCannotStart) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    SimStartErrorKind kind;
  };
  const Case cases[] = {
      {{"--port", "0", "--cpm", "--cpm", "--address", "300.0.0.1"},
       "cpm 2: not an IPv4 address: 300.0.0.1", SimStartErrorKind::kBadAddress},
      {{"--port", "0", "--cpm", "--cpm", "--expect", "0:0=" + Path("missing.bin")},
       "cannot read image " + Path("missing.bin"), SimStartErrorKind::kImageUnread},
      {{"--port", "0", "--record", Path("no/such/folder/r.jsonl")},
       "cannot write record " + Path("no/such/folder/r.jsonl"),
       SimStartErrorKind::kRecordUnwritable},
  };
  for (const Case& c : cases) {
    SimHost host = Host(c.args);
    const SimStartError started = host.Start();
    EXPECT_EQ(started.kind, c.kind);
    EXPECT_EQ(started.detail.substr(0, c.error.size()), c.error);
    EXPECT_EQ(host.cpm_count(), 0u);
  }
}

TEST_F(SimHostTest, DumpsAreWrittenOnStopAndAFailedOneIsReported) {
  SimHost host =
      Host({"--port", "0", "--module", "0:1", "--cpm", "--dump", "0:1=" + Path("one.bin"), "--cpm",
            "--dump", "0:1=" + Path("no/such/folder/two.bin")});
  const SimStartError started = host.Start();
  ASSERT_TRUE(started.ok()) << started.detail;
  EXPECT_FALSE(host.Stop());
  EXPECT_EQ(fs::file_size(Path("one.bin")), kModuleMemorySize);
}

TEST(RequestRecordLine, NamesTheModuleMessage) {
  ReceivedRequest block;
  block.sequence = 5;
  block.tick = 77;
  block.valid = true;
  block.service = 0x30;
  block.slot = 0x13;
  block.data = WriteBlock(0x93, 0x800000C8, {1, 2, 3});
  block.answered = true;
  ReceivedRequest closing = block;
  closing.data = WriteBlock(0x93, 0x80010000, {});
  ReceivedRequest status = block;
  status.data = {0xF2, 0x93, 0x14};
  ReceivedRequest cut = block;
  cut.data = {0xF2, 0x93};
  ReceivedRequest fdl;
  fdl.sequence = 1;
  fdl.valid = true;
  fdl.service = 0xFF;
  ReceivedRequest broken;
  broken.sequence = 2;
  const struct {
    ReceivedRequest request;
    const char* line;
  } cases[] = {
      {block,
       R"({"cpm":2,"link":"127.0.0.1:4000","seq":5,"tick":77,"valid":true,"service":48,"slot":19,)"
       R"("rack":1,"pos":3,"command":166,"target":2147483848,"count":3,"answered":true})"},
      {closing,
       R"({"cpm":2,"link":"127.0.0.1:4000","seq":5,"tick":77,"valid":true,"service":48,"slot":19,)"
       R"("rack":1,"pos":3,"command":166,"target":2147549184,"count":0,"answered":true})"},
      {status,
       R"({"cpm":2,"link":"127.0.0.1:4000","seq":5,"tick":77,"valid":true,"service":48,"slot":19,)"
       R"("rack":1,"pos":3,"command":20,"answered":true})"},
      {cut,
       R"({"cpm":2,"link":"127.0.0.1:4000","seq":5,"tick":77,"valid":true,"service":48,"slot":19,)"
       R"("rack":1,"pos":3,"answered":true})"},
      {fdl, R"({"cpm":2,"link":"127.0.0.1:4000","seq":1,"tick":0,"valid":true,"service":255,)"
            R"("answered":false})"},
      {broken,
       R"({"cpm":2,"link":"127.0.0.1:4000","seq":2,"tick":0,"valid":false,"answered":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestRecordLine(2, "127.0.0.1:4000", c.request), c.line);
  }
}

}  // namespace
}  // namespace zentor::sim
