// Runs zentor-tool as a process: packing and inspecting .zpk files, the
// command-line checks, and probing a simulated CPM on 127.0.0.1.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "platform/link_check.h"
#include "plccom/cpm_client.h"
#include "tests/support/child_process.h"
#include "tests/support/hex_record.h"
#include "platform/run_lock.h"
#include "tests/support/leaving_reader.h"
#include "tests/support/sim_process.h"
#include "tests/support/sim_record.h"
#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"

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
  // Only an end record and a record without data: the image would be empty.
  WriteText(dir_ / "empty.hex", ":0000000000\n:00000001FF\n");
  WriteBytes(dir_ / "largest.bin", Bytes(65536 - 64, 0));
  WriteBytes(dir_ / "too-large.bin", Bytes(65536 - 63, 0));
  const std::string out = (dir_ / "out.zpk").string();
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{"--hex", (dir_ / "wraps.hex").string()}, 4},
      {{"--hex", (dir_ / "empty.hex").string()}, 4},
      {{"--hex", (dir_ / "small.hex").string(), "--start-offset", "16"}, 4},
      {{"--hex", (dir_ / "small.hex").string(), "--start-offset", "15"}, 0},
      {{"--hex", (dir_ / "missing.hex").string()}, 1},
      {{"--bin", (dir_ / "too-large.bin").string()}, 4},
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

// A refused source, or an output that cannot be written, leaves an existing
// output as it was. Root writes anywhere, so then the tool runs as "nobody".
TEST_F(ToolTest, PackKeepsTheOldOutputWhenTheNewOneIsNotWritten) {
  WriteText(dir_ / "good.hex", Record(0x0000, Bytes(16, 1)) + ":00000001FF\n");
  WriteText(dir_ / "bad.hex", Record(0xFFF8, Bytes(8, 0)) + ":00000001FF\n");
  const fs::path out = dir_ / "out.zpk";
  const std::vector<std::string> pack = {"zpk", "pack", "--name", "N", "--version", "V", "-o",
                                         out.string(), "--hex"};
  std::vector<std::string> args = pack;
  args.push_back((dir_ / "good.hex").string());
  ASSERT_EQ(Tool(args).exit_code, 0);
  const Bytes old = ReadBytes(out);

  args = pack;
  args.push_back((dir_ / "bad.hex").string());
  EXPECT_EQ(Tool(args).exit_code, 4);
  EXPECT_EQ(ReadBytes(out), old);

  // The folder becomes read-only for the tool: the new file cannot be made.
  const auto read_exec = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir_, read_exec);
  for (const char* name : {"good.hex", "out.zpk"}) {
    fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
  }
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    const char* setpriv = "/usr/bin/setpriv";
    ASSERT_TRUE(fs::exists(setpriv)) << "setpriv (util-linux) is needed to run as nobody";
    argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  argv.push_back(ZENTOR_TOOL_PATH);
  argv.insert(argv.end(), pack.begin(), pack.end());
  argv.push_back((dir_ / "good.hex").string());
  // Another name and version, so a written file would differ.
  argv[argv.size() - 7] = "OTHER";
  const Result r = zentor::testing::RunChild(argv);
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("cannot write '" + out.string() + "'"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(out), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(ToolTest, InfoRefusesBrokenFiles) {
  Bytes header(64, 0);
  header[0] = 0x00, header[1] = 0x03, header[2] = 64;  // format 0x0300
  WriteBytes(dir_ / "format.zpk", header);
  WriteBytes(dir_ / "short.zpk", Bytes(40, 0));
  header[1] = 0x04, header[44] = 10;  // HEX payload of 10 bytes that are not there
  WriteBytes(dir_ / "truncated.zpk", header);
  struct Case {
    const char* name;
    int code;
  };
  for (const Case& c : {Case{"format.zpk", 4}, Case{"short.zpk", 4}, Case{"truncated.zpk", 4},
                        Case{"missing.zpk", 1}}) {
    const Result r = Tool({"zpk", "info", (dir_ / c.name).string()});
    EXPECT_EQ(r.exit_code, c.code) << c.name;
    EXPECT_FALSE(r.err.empty()) << c.name;
    // Nothing of a file that gives no image in JSON.
    const Result json = Tool({"zpk", "info", "--json", (dir_ / c.name).string()});
    EXPECT_EQ(json.exit_code, c.code) << c.name;
    EXPECT_TRUE(json.out.empty()) << c.name << json.out;
  }
}

// zpk check lists every fault with its line; a pack refuses the same text;
// info decodes a file whose only faults are checksums when told to.
TEST_F(ToolTest, CheckListsEveryFaultOfAFile) {
  const std::string payload = Record(0x0000, {0x01, 0x02}) +  // 1 fine
                              ":0200020003040000\n" +           // 2 one byte more than its count
                              "\n" +                            // 3 blank
                              ":02000400050600\n" +             // 4 checksum (0xEF needed)
                              "notes\n" +                       // 5 no start code
                              ":00000001FF\n";                  // 6 fine
  WriteBytes(dir_ / "faults.zpk", zentor::testing::MakeZpk(0x0400, "IO16", "V2.03", 0, payload));
  Result r = Tool({"zpk", "check", (dir_ / "faults.zpk").string()});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  const std::string file = (dir_ / "faults.zpk").string() + ": ";
  EXPECT_EQ(r.out, file + "HEX line 2: record longer than its byte count 0x02 (16 hex digits "
                          "after the ':', 14 needed)\n" +
                       file + "HEX line 4: checksum 0x00 is wrong, the record's bytes need 0xEF\n" +
                       file + "HEX line 5: no start code ':' at the beginning of the line\n" +
                       file + "3 faults\n");

  // The same text is refused when packed, with its first fault.
  WriteText(dir_ / "faults.hex", payload);
  r = Tool({"zpk", "pack", "--hex", (dir_ / "faults.hex").string(), "--name", "IO16", "--version",
            "V2.03", "--output", (dir_ / "out.zpk").string()});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("HEX line 2: record longer than its byte count"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.zpk"));

  // Checksums alone: refused, and the reason names the switch that lets them by.
  WriteBytes(dir_ / "sums.zpk",
             zentor::testing::MakeZpk(0x0400, "IO16", "V2.03", 0,
                                      Record(0, {0x01, 0x02}) + ":02000400050600\n"));
  r = Tool({"zpk", "check", (dir_ / "sums.zpk").string()});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.out.find("HEX line 2: checksum 0x00 is wrong"), std::string::npos) << r.out;
  r = Tool({"zpk", "info", (dir_ / "sums.zpk").string()});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("only checksums are wrong: zentor-tool --ignore-hex-checksums"),
            std::string::npos)
      << r.err;
  r = Tool({"zpk", "info", "--ignore-hex-checksums", (dir_ / "sums.zpk").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("image size       : 6 bytes"), std::string::npos) << r.out;

  // A header fault is one fault; a clean file has none.
  WriteBytes(dir_ / "short.zpk", Bytes(40, 0));
  r = Tool({"zpk", "check", (dir_ / "short.zpk").string()});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.out.find("fewer than its 64-byte header\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": 1 fault\n"), std::string::npos) << r.out;
  r = Tool({"zpk", "check", (fs::path(ZENTOR_FIRMWARE_OUT) / "sample-io16.zpk").string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("sample-io16.zpk: no fault\n"), std::string::npos) << r.out;
  EXPECT_EQ(Tool({"zpk", "check", (dir_ / "none.zpk").string()}).exit_code, 1);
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
      {"probe", "E", "127.0.0.01", "61682", "0"},
      {"probe", "E", "localhost", "61682", "0"},
      {"probe", "COM7", "9600", "0", "5"},
      {"probe", "COM1", "9601", "0", "5"},
      {"probe", "COM1", "9600", "0", "123"},
      {"probe", "X", "9600", "0", "5"},
      {"scan"},
      {"scan", "127.0.0.1:0"},
      {"scan", "127.0.0.1", "--racks", "3-2"},
      {"scan", "127.0.0.1", "--racks", "0-5"},
      {"scan", "COM1:9600"},
      {"scan", "127.0.0.1", "127.0.0.2", "--jobs", "1025"},
      {"flash", "fw.zpk", "--cpm", "127.0.0.1", "--module", "5:0"},
      {"flash", "fw.zpk", "--cpm", "127.0.0.1", "--module", "0:17"},
      {"flash", "fw.zpk", "--cpm", "127.0.0.1", "--module", " 0:1"},
      {"flash", "fw.zpk", "--cpm", "127.0.0.1:70000", "--module", "0:1"},
      {"flash", "fw.zpk", "--cpm", "1.2.3", "--module", "0:1"},
      {"flash", "fw.zpk", "--cpm", "239.1.1.1", "--module", "0:1"},
      {"flash", "fw.zpk", "--cpm", "127.0.0.1", "--module", "0:1", "--jobs", "+2"},
      {"probe", "E", "127.0.0.1", "61682", "+0"},
      {"flash", "fw.zpk", "--cpm", "U:127", "--module", "0:1"},
      {"flash", "fw.zpk", "--module", "0:1"},
      {"flash", "--cpm", "127.0.0.1", "--module", "0:1"},
      {"flash", "fw.zpk", "--cpm", "127.0.0.1", "--module", "0:1", "--jobs", "2"},
      {"flash", "--plan", "plan.csv", "--cpm", "127.0.0.1"},
      {"flash", "--plan", "plan.csv", "--jobs", "0"},
      {"flash", "--plan", "plan.csv", "--jobs", "1025"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    const Result r = Tool(args);
    EXPECT_EQ(r.exit_code, 64) << line;
    // The error and a pointer to the help, never the help itself.
    EXPECT_NE(r.err.find("\nsee zentor-tool "), std::string::npos) << line << r.err;
    EXPECT_EQ(r.err.find("Usage"), std::string::npos) << line << r.err;
    EXPECT_TRUE(r.out.empty()) << line;
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(ReadText(hex), ":00000001FF\n");
}

// A usage error is two lines: what is wrong, and the help of the command
// that was given (zentor-tool's own when there is none).
TEST_F(ToolTest, UsageErrorsPointToTheCommandsHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, "zentor-tool: missing command\nsee zentor-tool --help\n"},
      {{"frob"}, "zentor-tool: unknown command 'frob'\nsee zentor-tool --help\n"},
      {{"zpk"}, "zentor-tool zpk: missing command (info, check or pack)\nsee zentor-tool zpk --help\n"},
      {{"zpk", "info"}, "zentor-tool zpk info: give one FILE\nsee zentor-tool zpk info --help\n"},
      {{"scan"}, "zentor-tool scan: give the CPM\nsee zentor-tool scan --help\n"},
      {{"flash", "--module", "0:1"},
       "zentor-tool flash: give FILE, --cpm and --module, or --plan\nsee zentor-tool flash --help\n"},
      {{"flash", "--plan", "plan.csv", "--jobs", "1025"},
       "zentor-tool flash: --jobs needs a number from 1 to 1024\nsee zentor-tool flash --help\n"},
  };
  for (const Case& c : cases) {
    const Result r = Tool(c.args);
    EXPECT_EQ(r.exit_code, 64) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // A parse error of CLI11 ends the same way, with the command's own pointer.
  const Result r = Tool({"probe", "--bogus"});
  EXPECT_EQ(r.exit_code, 64);
  const std::string tail = "\nsee zentor-tool probe --help\n";
  ASSERT_GE(r.err.size(), tail.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  EXPECT_EQ(r.err.rfind("zentor-tool probe: ", 0), 0u) << r.err;
}

TEST_F(ToolTest, HelpForEveryCommand) {
  const std::vector<std::vector<std::string>> cases = {{"--help"},
                                                       {"zpk", "--help"},
                                                       {"zpk", "info", "--help"},
                                                       {"zpk", "check", "--help"},
                                                       {"zpk", "pack", "-h"},
                                                       {"probe", "--help"},
                                                       {"scan", "--help"},
                                                       {"outdated", "--help"},
                                                       {"update", "-h"},
                                                       {"flash", "-h"}};
  for (const auto& args : cases) {
    const Result r = Tool(args);
    EXPECT_EQ(r.exit_code, 0) << args.back();
    EXPECT_NE(r.out.find("Usage: zentor-tool"), std::string::npos) << r.out;
    // One exit-code table in every help.
    EXPECT_NE(r.out.find("Exit status: 0 success; 1 firmware file not found; 2 CPM answers"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("64 usage error or value out of range; 130 interrupted."),
              std::string::npos)
        << r.out;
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

// A bare firmware name, from a folder that does not hold it, is found in the
// tool's firmware folders: from the build tree the samples beside it, as the
// window lists them; a name found nowhere is 1, and nothing is sent.
TEST_F(ToolTest, FlashFindsABareNameInTheFirmwareFolders) {
  Simulator sim({"--ident", "IO16 V1.00", "--ident-after", "IO16 DIGITAL V2.03"});
  ASSERT_NE(sim.port(), 0);
  zentor::testing::ChildOptions options;
  options.cwd = dir_.string();
  const auto flash = [&](const std::string& file) {
    return zentor::testing::RunChild(
        {ZENTOR_TOOL_PATH, "flash", file, "--cpm", "127.0.0.1:" + std::to_string(sim.port()),
         "--module", "0:0", "--log", (dir_ / "log").string(), "--history",
         (dir_ / "history.jsonl").string()},
        options);
  };
  const Result missing = flash("no-such-sample.zpk");
  EXPECT_EQ(missing.exit_code, 1) << missing.err;
  const Result found = flash("sample-io16.zpk");
  EXPECT_EQ(found.exit_code, 0) << found.err;
  const std::string log = ReadText(dir_ / "log");
  const std::string beside =
      (fs::path(ZENTOR_TOOL_PATH).parent_path() / "firmware" / "sample-io16.zpk").string();
  EXPECT_NE(log.find("\n" + beside + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("now    : IO16 DIGITAL V2.03"), std::string::npos) << log;
}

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
  EXPECT_EQ(missing.exit_code, 6) << missing.out << missing.err;
  EXPECT_NE(missing.out.find("config block     : valid"), std::string::npos);
  EXPECT_NE(missing.err.find("zentor-tool probe: no module at 1:0 (the CPM reports the slot empty)"),
            std::string::npos)
      << missing.err;

  const Result json = Tool({"probe", "E", "127.0.0.1", port, "0", "--module", "0:2", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["cpu_type"], "B");
  EXPECT_EQ(object["directory"][0]["address"], 0x1000);
  EXPECT_EQ(object["directory"][0]["size"], 42);
  EXPECT_EQ(object["config_valid"], true);
  EXPECT_EQ(object["module"]["ident"], "IO16 V2.01");
  EXPECT_EQ(object["module"]["layout"], 1);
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

// A CPM that cannot be read: what is wrong in a user's words, and nothing of
// the blocks on standard output.
TEST_F(ToolTest, ProbeOfCpmThatCannotBeReadSaysWhy) {
  struct Case {
    std::vector<std::string> sim;
    int code;
    std::string said;
    std::vector<bool> json;  // the opening of a silent CPM takes seconds: tried once
  };
  const std::vector<Case> cases = {
      // The CPM never answers the FDL status request: the opening gives up.
      {{"--silent-service", "0xFF"},
       3,
       " (no valid answer came in time): check the address, the port and that the CPM is on",
       {false}},
      // The CPM answers on the link, but its identification block fails its check.
      {{"--bad-ident-crc"},
       2,
       " answered, but its identification and parameter blocks could not be read",
       {false, true}},
  };
  for (const Case& c : cases) {
    Simulator sim(c.sim);
    ASSERT_NE(sim.port(), 0);
    const std::string port = std::to_string(sim.port());
    for (const bool json : c.json) {
      std::vector<std::string> args = {"probe", "E", "127.0.0.1", port, "0"};
      if (json) args.push_back("--json");
      const Result r = Tool(args);
      EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
      const std::string said = c.code == 3 ? "zentor-tool probe: nothing answers at 127.0.0.1:"
                                           : "zentor-tool probe: the CPM at 127.0.0.1:";
      EXPECT_NE(r.err.find(said + port + c.said), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("OpenCom"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("L1Error"), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
}

// A serial port whose device is missing or no terminal is named, and counts
// as a CPM that cannot be reached; nothing is sent.
TEST_F(ToolTest, SerialDeviceThatCannotServeIsNamed) {
  struct Case {
    std::string device;
    std::string said;
  };
  const std::vector<Case> cases = {
      {(dir_ / "no-such-tty").string(), ", which does not exist (set ZENTOR_COM2"},
      {"/dev/null", ", which is not a serial port (not a terminal)"},
  };
  for (const Case& c : cases) {
    zentor::testing::ChildOptions options;
    options.env_set = {"ZENTOR_COM2=" + c.device};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{ZENTOR_TOOL_PATH, "probe", "COM2", "9600", "0", "5"},
          std::vector<std::string>{ZENTOR_TOOL_PATH, "scan", "COM2:9600:5"},
          std::vector<std::string>{ZENTOR_TOOL_PATH, "flash", "fw.zpk", "--cpm", "COM2:9600:5",
                                   "--module", "0:1", "--log", (dir_ / "log").string()}}) {
      const Result r = zentor::testing::RunChild(args, options);
      EXPECT_EQ(r.exit_code, 3) << args[1] << r.err;
      EXPECT_NE(r.err.find("CPM not reachable: COM2 is " + c.device + c.said), std::string::npos)
          << args[1] << r.err;
    }
  }
}

// Without the D2XX library the USB link says so, and counts as a CPM that
// cannot be reached.
TEST_F(ToolTest, MissingUsbDriverLibraryIsNamed) {
  if (zentor::UsbDriverProblem().empty()) {
    GTEST_SKIP() << "a libftd2xx.so is installed on this system, so it cannot be missing";
  }
  zentor::testing::ChildOptions options;
  options.env_set = {"LD_LIBRARY_PATH=" + dir_.string()};
  const Result r = zentor::testing::RunChild({ZENTOR_TOOL_PATH, "probe", "U", "-", "0", "5"},
                                             options);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("CPM not reachable: libftd2xx.so not found; see README"),
            std::string::npos)
      << r.err;
}

// ---- Standard streams without a reader, or closed at start ----

// One flash of six blocks into module 0:0 with its log and report in the
// test's folder, and what the log and the report hold afterwards.
class StreamsTest : public ToolTest {
 protected:
  StreamsTest() {
    WriteBytes(dir_ / "io.zpk",
               zentor::testing::MakeZpk(0x0500, "IO16", "V2.00", 0, std::string(1136, 'x')));
  }
  std::vector<std::string> FlashArgv(int port) const {
    return {ZENTOR_TOOL_PATH, "flash", (dir_ / "io.zpk").string(),
            "--cpm",          "127.0.0.1:" + std::to_string(port),
            "--module",       "0:0",
            "--log",          (dir_ / "log").string(),
            "--report",       (dir_ / "report.jsonl").string()};
  }
  // The whole log block of one successful run and one "written" record.
  void ExpectWholeRecords() const {
    const std::string log = ReadText(dir_ / "log");
    const std::vector<std::string> lines = zentor::testing::Lines(log);
    ASSERT_EQ(lines.size(), 11u) << log;
    EXPECT_EQ(lines[0], std::string(56, '*'));
    EXPECT_EQ(lines[6], "now    : IO16 V2.00") << log;
    EXPECT_EQ(lines[7], "result : Firmware write successful") << log;
    EXPECT_EQ(lines[10].rfind("duration : ", 0), 0u) << log;
    const std::vector<std::string> records =
        zentor::testing::Lines(ReadText(dir_ / "report.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(records[0])["result"], "written");
  }
};

// Standard error into a reader that leaves after the first line: the tool
// died of SIGPIPE at its next progress line. Now the target runs to its end.
TEST_F(StreamsTest, ReaderOfStandardErrorLeavesMidRun) {
  Simulator sim({"--ident", "IO16 V1.00"});
  ASSERT_NE(sim.port(), 0);
  zentor::testing::LeavingReader reader;
  zentor::testing::ChildOptions options;
  options.stderr_fd = reader.write_end();
  zentor::testing::ChildProcess tool(FlashArgv(sim.port()), options);
  reader.CloseWriteEnd();
  EXPECT_NE(reader.ReadLineAndLeave().find("begins"), std::string::npos);
  EXPECT_EQ(tool.Wait(), 0);
  ExpectWholeRecords();
}

// Started with standard output and error closed: the report and the log
// took descriptors 1 and 2 and the progress and the records went into them.
TEST_F(StreamsTest, OutputAndErrorClosedAtStart) {
  Simulator sim({"--ident", "IO16 V1.00"});
  ASSERT_NE(sim.port(), 0);
  EXPECT_EQ(zentor::testing::RunChild(zentor::testing::WithOutputsClosed(FlashArgv(sim.port())))
                .exit_code,
            0);
  ExpectWholeRecords();
}

// ---- Records that cannot be written ----

// A report or a history on a full device, or a log whose file may grow no further in the
// middle of the run (a file size limit, with SIGXFSZ ignored, fails the
// write as a full disk does): the target still runs and is written, the loss
// is said at once on standard error, and the run does not end with 0 (it
// did, with the records lost).
TEST_F(StreamsTest, LostRecordsMakeTheCodeFour) {
  Simulator sim({"--ident", "IO16 V1.00"});
  ASSERT_NE(sim.port(), 0);
  std::vector<std::string> to_full = FlashArgv(sim.port());
  to_full.back() = "/dev/full";
  const Result full_report = zentor::testing::RunChild(to_full);
  EXPECT_EQ(full_report.exit_code, 4) << full_report.err;
  EXPECT_NE(full_report.err.find("the report could not be written"), std::string::npos)
      << full_report.err;
  EXPECT_NE(ReadText(dir_ / "log").find("result : Firmware write successful"), std::string::npos);

  // 512 bytes allowed: the log's earlier 400 and the new block's first lines.
  fs::remove(dir_ / "log");
  WriteText(dir_ / "log", std::string(399, 'x') + "\n");
  std::vector<std::string> limited = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""};
  std::vector<std::string> argv = FlashArgv(sim.port());
  argv.pop_back();
  argv.pop_back();  // no report
  limited.insert(limited.end(), argv.begin(), argv.end());
  const Result full_log = zentor::testing::RunChild(limited);
  EXPECT_EQ(full_log.exit_code, 4) << full_log.err;
  EXPECT_NE(full_log.err.find("zentor-tool flash: warning: the log"), std::string::npos)
      << full_log.err;
  EXPECT_NE(full_log.out.find("written"), std::string::npos) << full_log.out;

  // A history on a full device: said at once, the target written, code 4.
  std::vector<std::string> to_full_history = FlashArgv(sim.port());
  to_full_history.insert(to_full_history.end(), {"--history", "/dev/full"});
  const Result full_history = zentor::testing::RunChild(to_full_history);
  EXPECT_EQ(full_history.exit_code, 4) << full_history.err;
  EXPECT_NE(full_history.err.find("the history '/dev/full' cannot be written"), std::string::npos)
      << full_history.err;
  EXPECT_NE(full_history.out.find("written"), std::string::npos) << full_history.out;
}

// Ctrl-C twice during a plan, as signals to the process: the running targets
// stop at their next safe point without a closing write, the report records
// them as cancelled, nothing else starts, and the exit code is 130.
// A lock folder that cannot serve (here one the group may write, without
// the sticky bit): neither a single flash nor a plan writes, both end with
// 4 and say why; nothing reaches the CPM.
TEST_F(ToolTest, FlashWithoutItsLockWritesNothing) {
  const fs::path record = dir_ / "requests.jsonl";
  Simulator sim({"--record", record.string(), "--module", "0:1"});
  ASSERT_NE(sim.port(), 0);
  WriteBytes(dir_ / "io.zpk", zentor::testing::MakeZpk(0x0500, "IO16", "V2.00", 0, "x"));
  const fs::path folder = dir_ / "locks";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all);
  const std::string cpm = "127.0.0.1:" + std::to_string(sim.port());
  WriteText(dir_ / "plan.csv", "cpm,rack,pos,firmware\n" + cpm + ",0,1,io.zpk\n");
  const std::string reason = "the module's run lock cannot be taken: the lock folder " +
                             folder.string() +
                             " may be written by other accounts without the sticky bit (mode 0770)";
  zentor::testing::ChildOptions options;
  options.env_set = {std::string(zentor::kLockFolderVariable) + "=" + folder.string()};
  const Result single = zentor::testing::RunChild(
      {ZENTOR_TOOL_PATH, "flash", (dir_ / "io.zpk").string(), "--cpm", cpm, "--module", "0:1",
       "--log", (dir_ / "log").string()},
      options);
  EXPECT_EQ(single.exit_code, 4) << single.err;
  EXPECT_NE(single.err.find(reason), std::string::npos) << single.err;
  const Result plan = zentor::testing::RunChild(
      {ZENTOR_TOOL_PATH, "flash", "--plan", (dir_ / "plan.csv").string(), "--report",
       (dir_ / "report.jsonl").string(), "--log", (dir_ / "log").string()},
      options);
  EXPECT_EQ(plan.exit_code, 4) << plan.err;
  const auto lines = zentor::testing::Lines(ReadText(dir_ / "report.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["reason"], reason);
  sim.Stop();
  std::string error;
  const auto requests = zentor::testing::ReadSimRecord(record.string(), &error);
  EXPECT_TRUE(!requests || requests->empty()) << "nothing sent";
}

TEST_F(ToolTest, TwoInterruptionsCancelTheRunningTargets) {
  const fs::path record = dir_ / "requests.jsonl";
  zentor::testing::SimulatorProcess sim(
      ZENTOR_SIM_PATH, {"--record", record.string(), "--ident", "IO16 V1.00", "--module", "0:1",
                        "--module", "0:2", "--cpm", "--cpm"},
      2);
  ASSERT_EQ(sim.ports().size(), 2u);
  // Six blocks: the bar moves by a seventh at each.
  WriteBytes(dir_ / "io.zpk",
             zentor::testing::MakeZpk(0x0500, "IO16", "V2.00", 0, std::string(1136, 'x')));
  std::string plan = "cpm,rack,pos,firmware\n";
  for (const int port : sim.ports()) {
    for (const char* slot : {"0,1", "0,2"}) {
      plan += "127.0.0.1:" + std::to_string(port) + "," + slot + ",io.zpk\n";
    }
  }
  WriteText(dir_ / "plan.csv", plan);
  const fs::path report = dir_ / "report.jsonl";
  zentor::testing::ChildOptions options;
  options.stderr_to_stdout = true;
  zentor::testing::ChildProcess tool({ZENTOR_TOOL_PATH, "flash", "--plan",
                                      (dir_ / "plan.csv").string(), "--report", report.string(),
                                      "--log", (dir_ / "log").string()},
                                     options);
  // Both CPMs' first modules have their first block.
  size_t begun = 0;
  while (begun < 2) {
    const std::string line = tool.WaitForLine(std::regex("module 0:1: 10 %"));
    ASSERT_FALSE(line.empty()) << tool.out();
    ++begun;
  }
  // Signals of one kind that arrive together count once: the second follows
  // the tool's word that it took the first.
  tool.Signal(SIGINT);
  ASSERT_FALSE(tool.WaitForLine(std::regex("zentor-tool: interrupted: no further target")).empty())
      << tool.out();
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Wait(), 130) << tool.out();

  const std::vector<std::string> lines = zentor::testing::Lines(ReadText(report));
  ASSERT_EQ(lines.size(), 2u) << ReadText(report);
  for (const std::string& line : lines) {
    const auto object = nlohmann::json::parse(line);
    EXPECT_EQ(object["result"], "cancelled") << line;
    EXPECT_EQ(object["exit_code"], 130) << line;
    EXPECT_EQ(object["pos"], 1) << line;
  }
  sim.Stop();
  std::string error;
  const auto requests = zentor::testing::ReadSimRecord(record.string(), &error);
  ASSERT_TRUE(requests) << error;
  size_t blocks = 0;
  for (const zentor::testing::SimRecordLine& request : *requests) {
    if (request.command != 0xA6) continue;
    EXPECT_EQ(request.slot, 1);
    EXPECT_NE(request.target, 0x80010000u) << "a closing write after the interruption";
    ++blocks;
  }
  EXPECT_LT(blocks, 12u);
}

}  // namespace
