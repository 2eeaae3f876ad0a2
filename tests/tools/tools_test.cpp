// Runs zentor-tool as a process: packing and inspecting .zpk files, the
// command-line checks, and probing a simulated CPM on 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plccom/cpm_client.h"
#include "tests/support/child_process.h"
#include "tests/support/hex_record.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using Result = zentor::testing::ChildResult;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

class ToolTest : public ::testing::Test {
 protected:
  // Runs zentor-tool with the arguments and collects its exit status and output.
  static Result Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ZENTOR_TOOL_PATH);
    return zentor::testing::RunChild(std::move(args));
  }

  // A fresh folder per test, named after it, removed afterwards.
  zentor::testing::TempDir temp_{std::string("tools_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path dir_ = temp_.path();
};

// A data record and its line end.
std::string Record(unsigned address, const Bytes& data) {
  return zentor::testing::HexDataRecord(address, data) + "\n";
}

uint32_t Le32(const Bytes& bytes, size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

TEST_F(ToolTest, PackHexThenInfoRoundTrip) {
  // 450 image bytes from two records with a gap; written from offset 10.
  const std::string hex =
      Record(0x0000, Bytes(16, 0x11)) + Record(0x01B2, Bytes(16, 0x22)) + ":00000001FF\n";
  WriteText(dir_ / "io.hex", hex);
  const fs::path zpk = dir_ / "io.zpk";
  Result r = Tool({"zpk", "pack", "--hex", (dir_ / "io.hex").string(), "--name", " IO16 ",
                   "--version=V2.03", "--start-offset", "0xA", "-o", zpk.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const Bytes bytes = ReadBytes(zpk);
  ASSERT_EQ(bytes.size(), 64 + hex.size());
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x04);
  EXPECT_EQ(bytes[2], 64);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 20),
            std::string(" IO16 ") + std::string(10, '\0'));
  EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 26), "V2.03" + std::string(1, '\0'));
  EXPECT_EQ(Le32(bytes, 44), hex.size());
  EXPECT_EQ(Le32(bytes, 52), 10u);
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.end()), hex);

  r = Tool({"zpk", "info", zpk.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("format word      : 0x0400"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("firmware name    : \" IO16 \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ident text       : \"IO16 V2.03\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("start offset     : 10"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("image size       : 450 bytes"), std::string::npos) << r.out;
  // 440 bytes from offset 10: 200 + 200 + 40.
  EXPECT_NE(r.out.find("blocks           : 3 of 200 bytes"), std::string::npos) << r.out;
}

TEST_F(ToolTest, PackBinaryThenInfoRoundTrip) {
  const Bytes binary(336, 0x5A);
  WriteBytes(dir_ / "ai.bin", binary);
  const fs::path zpk = dir_ / "ai.zpk";
  Result r = Tool({"zpk", "pack", "--bin", (dir_ / "ai.bin").string(), "--name", "ABCDEFGHIJKLMNOP",
                   "--version", "123456", "--output", zpk.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Bytes bytes = ReadBytes(zpk);
  ASSERT_EQ(bytes.size(), 400u);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x05);
  EXPECT_EQ(Le32(bytes, 44), 336u);
  EXPECT_EQ(Le32(bytes, 52), 0u);
  EXPECT_EQ(Bytes(bytes.begin() + 64, bytes.end()), binary);

  r = Tool({"zpk", "info", zpk.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("ident text       : \"ABCDEFGHIJKLMNOP 123456\""), std::string::npos)
      << r.out;
  // The whole file, header included, is the image.
  EXPECT_NE(r.out.find("image size       : 400 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blocks           : 2 of 200 bytes"), std::string::npos) << r.out;
}

TEST_F(ToolTest, PackRefusesWhatCannotBeWritten) {
  WriteText(dir_ / "wraps.hex", Record(0xFFF8, Bytes(8, 0)) + ":00000001FF\n");
  WriteText(dir_ / "small.hex", Record(0x0000, Bytes(16, 1)) + ":00000001FF\n");
  WriteBytes(dir_ / "largest.bin", Bytes(65535 - 64, 0));
  WriteBytes(dir_ / "too-large.bin", Bytes(65535 - 63, 0));
  const std::string out = (dir_ / "out.zpk").string();
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{"--hex", (dir_ / "wraps.hex").string()}, 2},
      {{"--hex", (dir_ / "small.hex").string(), "--start-offset", "16"}, 2},
      {{"--hex", (dir_ / "small.hex").string(), "--start-offset", "15"}, 0},
      {{"--hex", (dir_ / "missing.hex").string()}, 2},
      {{"--bin", (dir_ / "too-large.bin").string()}, 2},
      {{"--bin", (dir_ / "largest.bin").string()}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"zpk", "pack", "--name", "N", "--version", "V", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fs::remove(out);
    const Result r = Tool(args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[1] << " " << r.err;
    EXPECT_EQ(fs::exists(out), c.code == 0) << c.args[1];
    if (c.code != 0) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

TEST_F(ToolTest, InfoRefusesBrokenFiles) {
  Bytes header(64, 0);
  header[0] = 0x00, header[1] = 0x03, header[2] = 64;  // format 0x0300
  WriteBytes(dir_ / "format.zpk", header);
  WriteBytes(dir_ / "short.zpk", Bytes(40, 0));
  header[1] = 0x04, header[44] = 10;  // HEX payload of 10 bytes that are not there
  WriteBytes(dir_ / "truncated.zpk", header);
  for (const char* name : {"format.zpk", "short.zpk", "truncated.zpk", "missing.zpk"}) {
    const Result r = Tool({"zpk", "info", (dir_ / name).string()});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_FALSE(r.err.empty()) << name;
  }
}

TEST_F(ToolTest, UsageErrorsAreRejected) {
  WriteText(dir_ / "a.hex", ":00000001FF\n");
  const std::string hex = (dir_ / "a.hex").string();
  const std::string out = (dir_ / "out.zpk").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"flash"},
      {"--bogus"},
      {"zpk"},
      {"zpk", "list"},
      {"zpk", "info"},
      {"zpk", "info", "a.zpk", "b.zpk"},
      {"zpk", "info", "--verbose", "a.zpk"},
      {"zpk", "pack", "--hex", hex, "--name", "N", "--version", "V", "-o", out, "--force"},
      {"zpk", "pack", "--hex", hex, "--version", "V", "-o", out},
      {"zpk", "pack", "--hex", hex, "--name", "N", "--version", "V"},
      {"zpk", "pack", "--name", "N", "--version", "V", "-o", out},
      {"zpk", "pack", "--hex", hex, "--bin", hex, "--name", "N", "--version", "V", "-o", out},
      {"zpk", "pack", "--hex", hex, "--name", "ABCDEFGHIJKLMNOPQ", "--version", "V", "-o", out},
      {"zpk", "pack", "--hex", hex, "--name", "N", "--version", "V1.2.34", "-o", out},
      {"zpk", "pack", "--hex", hex, "--name", "N", "--version", "V", "--start-offset", "ten", "-o",
       out},
      {"zpk", "pack", "--hex", hex, "--name", "N", "--name", "M", "--version", "V", "-o", out},
      {"zpk", "pack", "--bin", hex, "--name", "N", "--version", "V", "--start-offset", "0", "-o",
       out},
      {"zpk", "pack", "--hex", hex, "--name", "N", "--version", "V", "-o", hex},
      {"zpk", "pack", "--hex", hex, "--name", "N", "--version", "V", "-o"},
      {"probe", "E", "127.0.0.1", "61682"},
      {"probe", "E", "127.0.0.1", "70000", "0"},
      {"probe", "E", "127.0.0.1", "0", "0"},
      {"probe", "E", "127.0.0.1", "61682", "0", "--module", "8:0"},
      {"probe", "E", "127.0.0.1", "61682", "0", "--module", "2"},
      {"probe", "E", "127.0.0.1", "61682", "0", "--write"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    const Result r = Tool(args);
    EXPECT_EQ(r.exit_code, 1) << line;
    EXPECT_NE(r.err.find("Usage"), std::string::npos) << line << r.err;
    EXPECT_TRUE(r.out.empty()) << line;
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(ReadText(hex), ":00000001FF\n");
}

TEST_F(ToolTest, HelpForEveryCommand) {
  const std::vector<std::vector<std::string>> cases = {{"--help"},
                                                       {"zpk", "--help"},
                                                       {"zpk", "info", "--help"},
                                                       {"zpk", "pack", "-h"},
                                                       {"probe", "--help"}};
  for (const auto& args : cases) {
    const Result r = Tool(args);
    EXPECT_EQ(r.exit_code, 0) << args.back();
    EXPECT_NE(r.out.find("Usage: zentor-tool"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
  }
}

TEST_F(ToolTest, VersionFromItsOwnRecord) {
  const Result r = Tool({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "zentor-tool 1.0.3.16\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ToolTest, BuiltSamples) {
  struct Case {
    const char* file;
    const char* ident;
    const char* image;
  };
  const Case cases[] = {
      {"sample-io16.zpk", "\"IO16 DIGITAL V2.03\"", "image size       : 3904 bytes"},
      {"sample-ai8.zpk", "\"AI8 ANALOG V1.10\"", "image size       : 2112 bytes"},
      {"bench-64k.zpk", "\"BENCH 64K V0.01\"", "image size       : 65535 bytes"},
  };
  for (const Case& c : cases) {
    const Result r = Tool({"zpk", "info", (fs::path(ZENTOR_FIRMWARE_OUT) / c.file).string()});
    EXPECT_EQ(r.exit_code, 0) << c.file << r.err;
    EXPECT_NE(r.out.find(c.ident), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.image), std::string::npos) << r.out;
  }
}

// zentor-sim on 127.0.0.1 with a free port, started with the given options
// and stopped (SIGTERM to its own pid) at the end.
class Simulator : public zentor::testing::SimulatorProcess {
 public:
  explicit Simulator(std::vector<std::string> options)
      : SimulatorProcess(ZENTOR_SIM_PATH, std::move(options)) {}
};

TEST_F(ToolTest, ProbeShowsCpmAndModule) {
  Simulator sim({"--module", "0:2", "--ident", "IO16 V2.01"});
  ASSERT_NE(sim.port(), 0);
  const std::string port = std::to_string(sim.port());
  const Result r = Tool({"probe", "E", "127.0.0.1", port, "0", "--module", "0:2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("CPU type         : B"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("directory 0      : address 0x00001000 size 42"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("config block     : valid"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("module 0:2       : \"IO16 V2.01 \" (layout code 0x01)"), std::string::npos)
      << r.out;
  // No module at 1:0: the CPM was read, the identification was not.
  const Result missing = Tool({"probe", "E", "127.0.0.1", port, "0", "--module", "1:0"});
  EXPECT_EQ(missing.exit_code, 5) << missing.out << missing.err;
  EXPECT_NE(missing.out.find("config block     : valid"), std::string::npos);
}

TEST_F(ToolTest, ProbeShowsOtherCpuAndInvalidConfigBlock) {
  Simulator sim({"--cpu", "C", "--config-block", "bad-crc", "--module", "1:4", "--layout", "0x10",
                 "--ident", "AI8 V1.10", "--module", "2:0", "--layout", "0x07"});
  ASSERT_NE(sim.port(), 0);
  const std::string port = std::to_string(sim.port());
  Result r = Tool({"probe", "E", "127.0.0.1", port, "0", "--module", "1:4"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("CPU type         : C"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("config block     : not valid"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("module 1:4       : \"AI8 V1.10 \" (layout code 0x10)"), std::string::npos)
      << r.out;
  r = Tool({"probe", "E", "127.0.0.1", port, "0", "--module", "2:0"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("module 2:0       : \"error ident\""), std::string::npos) << r.out;
}

TEST_F(ToolTest, ProbeOfSilentCpmIsUnreachable) {
  // The CPM never answers the FDL status request: the opening gives up.
  Simulator sim({"--silent-service", "0xFF"});
  ASSERT_NE(sim.port(), 0);
  const Result r = Tool({"probe", "E", "127.0.0.1", std::to_string(sim.port()), "0"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("OpenCom returned 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the link could not be opened: 127.0.0.1:" + std::to_string(sim.port()) +
                       ": no valid answer came in time"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("CPU type"), std::string::npos);
}

TEST_F(ToolTest, ProbeOfCpmWithUnreadableIdentificationIsNotReady) {
  // The CPM answers on the link, but its identification block fails its check.
  Simulator sim({"--bad-ident-crc"});
  ASSERT_NE(sim.port(), 0);
  const Result r = Tool({"probe", "E", "127.0.0.1", std::to_string(sim.port()), "0"});
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  const std::string error_number =
      std::to_string(static_cast<int>(zentor::CpmError::kIdentNotRead));
  EXPECT_NE(r.err.find("ConnectPlc failed (L1Error " + error_number + ")"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("config block     : not valid"), std::string::npos) << r.out;
}

}  // namespace
