#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/sim/sim_test_util.h"
#include "tests/sim/udp_client.h"
#include "tests/support/child_process.h"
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

TEST(SimProcess, HelpDocumentsTheOptions) {
  SimProcess sim({"--help"});
  EXPECT_EQ(sim.Wait(), 0);
  const std::string text = sim.out();
  for (const char* option :
       {"--address", "--port", "--module", "--ident", "--layout", "--busy-polls", "--cpu",
        "--fault", "--seed", "--expect", "--dump", "--nak-block", "--busy-forever", "--short-ident",
        "--short-status", "drop-answer", "stale-first", "restart"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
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
  };
  for (const auto& args : cases) {
    SimProcess sim(args);
    EXPECT_EQ(sim.Wait(), 2) << args[0];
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
