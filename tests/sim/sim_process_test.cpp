#include "tests/support/sim_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/sim/sim_test_util.h"
#include "tests/sim/udp_client.h"
#include "tests/support/child_process.h"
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
using zentor::testing::WriteBytes;

// zentor-sim as a child process with its standard output and error on pipes.
class SimProcess : public zentor::testing::ChildProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) : ChildProcess(WithProgram(std::move(args))) {}

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), ZENTOR_SIM_PATH);
    return args;
  }
};

std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("zentor_sim_" + std::to_string(getpid()) + "_" + name);
}

TEST(SimProcess, ServesAFlashAndReportsTheImage) {
  Bytes image(450);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  Bytes other = image;
  other[300] ^= 0xFF;
  const auto image_path = TempPath("image.bin");
  const auto other_path = TempPath("other.bin");
  const auto dump_path = TempPath("dump.bin");
  WriteBytes(image_path, image);
  WriteBytes(other_path, other);
  SimProcess sim({"--port", "0", "--busy-polls", "1", "--module", "0:2", "--module", "1:0",
                  "--expect", "0:2=" + image_path.string(), "--expect",
                  "1:0=" + other_path.string(), "--dump", "0:2=" + dump_path.string()});
  ASSERT_TRUE(sim.started());
  const std::string ready = sim.ReadLine();
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(ready, match, std::regex(R"(zentor-sim ready on 127\.0\.0\.1:(\d+))")))
      << ready;
  UdpClient client(static_cast<uint16_t>(std::stoi(match[1])));
  uint16_t number = 0;
  for (uint8_t address : {uint8_t{0x82}, uint8_t{0x90}}) {
    for (size_t offset = 0; offset < image.size(); offset += 200) {
      const size_t count = std::min<size_t>(200, image.size() - offset);
      const Bytes block(image.begin() + static_cast<ptrdiff_t>(offset),
                        image.begin() + static_cast<ptrdiff_t>(offset + count));
      const Bytes write = WriteBlock(address, 0x80000000 + static_cast<uint32_t>(offset), block);
      ASSERT_EQ(AnswerData(client.Exchange(Datagram(++number, LongRequest(0x30, write)))),
                Bytes{0xE5});
      const Bytes status{0xF2, address, 0x14};
      EXPECT_EQ(AnswerData(client.Exchange(Datagram(++number, LongRequest(0x30, status))))[2],
                0x20);
      EXPECT_EQ(AnswerData(client.Exchange(Datagram(++number, LongRequest(0x30, status))))[2],
                0x00);
    }
    const Bytes close = WriteBlock(address, 0x80010000, {});
    ASSERT_EQ(AnswerData(client.Exchange(Datagram(++number, LongRequest(0x30, close)))),
              Bytes{0xE5});
  }
  EXPECT_EQ(sim.ReadLine(), "module 0:2 holds the image (450 bytes)");
  EXPECT_EQ(sim.ReadLine(), "module 1:0 does not hold the image (first difference at byte 300)");
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  std::ifstream dump(dump_path, std::ios::binary);
  const Bytes memory{std::istreambuf_iterator<char>(dump), std::istreambuf_iterator<char>()};
  ASSERT_EQ(memory.size(), 65536u);
  EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 450), image);
  EXPECT_EQ(memory[450], 0xFF);
  for (const auto& path : {image_path, other_path, dump_path}) std::filesystem::remove(path);
}

// Module messages through one CPM's tunnel.
class Tunnel {
 public:
  explicit Tunnel(int port) : client_(static_cast<uint16_t>(port)) {}
  Bytes Send(const Bytes& message) {
    return AnswerData(client_.Exchange(Datagram(++number_, LongRequest(0x30, message))));
  }
  std::string IdentText(uint8_t address) {
    Send({0xF2, address, 0x05, 0x7E});
    const Bytes answer = Send({0xF2, address, 0x95});
    if (answer.size() != 48) return "";
    const auto text = answer.begin() + 6;
    return std::string(text, std::find(text, answer.end(), uint8_t{0}));
  }
  bool Block(uint8_t address, const Bytes& image, size_t offset) {
    const size_t count = std::min<size_t>(200, image.size() - offset);
    const Bytes block(image.begin() + static_cast<ptrdiff_t>(offset),
                      image.begin() + static_cast<ptrdiff_t>(offset + count));
    return Send(WriteBlock(address, 0x80000000 + static_cast<uint32_t>(offset), block)) ==
           Bytes{0xE5};
  }
  bool Close(uint8_t address) { return Send(WriteBlock(address, 0x80010000, {})) == Bytes{0xE5}; }

 private:
  UdpClient client_;
  uint16_t number_ = 0;
};

TEST(SimProcess, SeveralCpmsWithNewIdentificationsAndARecordOfTheirRequests) {
  Bytes image(350);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3);
  const auto image_path = TempPath("fleet.bin");
  const auto record_path = TempPath("fleet.jsonl");
  WriteBytes(image_path, image);
  zentor::testing::SimulatorProcess sim(
      ZENTOR_SIM_PATH,
      {"--record", record_path.string(), "--ident", "IO16 V1.00", "--ident-after", "IO16 V2.00",
       "--module", "0:1", "--module", "0:2", "--cpm", "--cpm", "--expect",
       "0:2=" + image_path.string()},
      2);
  ASSERT_EQ(sim.ports().size(), 2u) << sim.process().err();
  ASSERT_NE(sim.ports()[0], sim.ports()[1]);
  constexpr uint8_t kAt01 = 0x81;
  constexpr uint8_t kAt02 = 0x82;

  // The first CPM's modules one after the other, the second's interleaved.
  Tunnel first(sim.ports()[0]);
  for (uint8_t address : {kAt01, kAt02}) {
    EXPECT_EQ(first.IdentText(address), "IO16 V1.00");
    for (size_t offset = 0; offset < image.size(); offset += 200) {
      EXPECT_TRUE(first.Block(address, image, offset));
    }
    EXPECT_TRUE(first.Close(address));
    EXPECT_EQ(first.IdentText(address), "IO16 V2.00");
  }
  Tunnel second(sim.ports()[1]);
  for (size_t offset = 0; offset < image.size(); offset += 200) {
    for (uint8_t address : {kAt01, kAt02}) EXPECT_TRUE(second.Block(address, image, offset));
  }
  for (uint8_t address : {kAt01, kAt02}) EXPECT_TRUE(second.Close(address));
  EXPECT_EQ(second.IdentText(kAt01), "IO16 V2.00");

  EXPECT_EQ(sim.process().ReadLine(), "cpm 2: module 0:2 holds the image (350 bytes)");
  EXPECT_EQ(sim.process().Stop(), 0);
  std::string error;
  const auto lines = zentor::testing::ReadSimRecord(record_path.string(), &error);
  ASSERT_TRUE(lines) << error;
  std::vector<zentor::testing::SimRecordLine> of_first;
  size_t closing_writes = 0;
  for (const auto& line : *lines) {
    if (line.cpm == 1) of_first.push_back(line);
    if (line.target == 0x80010000u) ++closing_writes;
  }
  // 2 x (2 + 2 blocks + close + 2) on the first, 4 blocks + 2 closes + 2 on the second.
  EXPECT_EQ(of_first.size(), 14u);
  EXPECT_EQ(lines->size(), 22u);
  EXPECT_EQ(closing_writes, 4u);
  EXPECT_EQ(zentor::testing::FindSlotOverlap(of_first), std::nullopt);
  const auto overlap = zentor::testing::FindSlotOverlap(*lines);
  ASSERT_TRUE(overlap);
  EXPECT_EQ(overlap->cpm, 2);
  EXPECT_EQ(overlap->slot_a, 1);
  EXPECT_EQ(overlap->slot_b, 2);
  EXPECT_EQ(overlap->seq, 2u);
  for (const auto& path : {image_path, record_path}) std::filesystem::remove(path);
}

TEST(SimProcess, SeveralProcessesServeSideBySide) {
  zentor::testing::SimulatorProcess a(ZENTOR_SIM_PATH, {"--ident", "IO16 A"});
  zentor::testing::SimulatorProcess b(ZENTOR_SIM_PATH, {"--ident", "IO16 B", "--cpms", "2"}, 2);
  ASSERT_NE(a.port(), 0);
  ASSERT_EQ(b.ports().size(), 2u);
  EXPECT_EQ(Tunnel(a.port()).IdentText(0x00), "IO16 A");
  for (int port : b.ports()) EXPECT_EQ(Tunnel(port).IdentText(0x00), "IO16 B");
}

TEST(SimProcess, HelpDocumentsTheOptions) {
  SimProcess sim({"--help"});
  EXPECT_EQ(sim.Wait(), 0);
  const std::string text = sim.out();
  for (const char* option : {"--address",
                             "--port",
                             "--module",
                             "--ident",
                             "--layout",
                             "--busy-polls",
                             "--cpu",
                             "--fault",
                             "--seed",
                             "--expect",
                             "--dump",
                             "--nak-block",
                             "--busy-forever",
                             "--short-ident",
                             "--short-status",
                             "drop-answer",
                             "stale-first",
                             "restart",
                             "--cpm ",
                             "--cpms N",
                             "--record FILE",
                             "--ident-after TEXT",
                             "--empty-slot KIND"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

TEST(SimProcess, VersionFromItsOwnRecord) {
  // Also among other options: it answers and ends before serving anything.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--port", "0", "--version"}}) {
    SimProcess sim(args);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(sim.out(), "zentor-sim 1.0.3.16\n");
  }
}

TEST(SimProcess, RejectsBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--port", "70000"},
      {"--port"},
      {"--module", "8:0"},
      {"--module", "0:2", "--module", "0:2"},
      {"--expect", "0:3=x.bin"},
      {"--fault", "nope"},
      {"--verbose=1"},
      {"stray"},
      {"--cpu", "ab"},
      {"--cpm", "--cpms", "2"},
      {"--empty-slot", "maybe"},
  };
  for (const auto& args : cases) {
    SimProcess sim(args);
    EXPECT_EQ(sim.Wait(), 64) << args[0];
    EXPECT_NE(sim.err().find("zentor-sim: "), std::string::npos) << args[0];
  }
}

TEST(SimProcess, UnreadableImageFailsBeforeListening) {
  SimProcess sim({"--port", "0", "--expect", "0:0=" + TempPath("missing.bin").string()});
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_EQ(sim.out(), "");
}

}  // namespace
}  // namespace zentor::sim
