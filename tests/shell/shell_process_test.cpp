// Unattended runs of the real program against the real simulator, as
// processes on 127.0.0.1: exit codes 0 to 4 with their log blocks and their
// last line on standard error, values refused before anything is sent (64),
// files that give nothing to write, an interrupt in the middle of the blocks
// (130), a second run for a module that is being written, logs and settings
// files that are no regular files, the headless rules and the version record
// of the built program. Each test runs a copy of the program from its own
// folder, since the log and the settings file lie beside the program; what
// reached the simulator is read from its request record.

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_places.h"
#include "platform/program_path.h"
#include "platform/run_lock.h"
#include "platform/udp_socket.h"
#include "base/version_info.h"
#include "tests/shell/zpk_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/leaving_reader.h"
#include "tests/support/sim_process.h"
#include "tests/support/sim_record.h"
#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"
#include "update/file_search.h"
#include "update/run_lock.h"

namespace zentor {
namespace {

// What a failure after the module took its first block adds to the reason.
const std::string kPartly =
    "; the module now holds part of the new image and must be written again before it is used";
const std::string kUnclosed =
    "; the module now holds the new image without its closing write and must be written again "
    "before it is used";

namespace fs = std::filesystem;

constexpr char kStars[] = "********************************************************";
constexpr char kCaption[] = "Zentor {ver. 1.0.3.16}";

using testing::Lines;
using testing::ReadText;

// A fresh folder for one test.
class TempDir : public testing::TempDir {
 public:
  TempDir() : testing::TempDir("shell_process") {}
};

using RunResult = zentor::testing::ChildResult;
using Simulator = zentor::testing::SimulatorProcess;

// How the program runs in these tests: in cwd, with no display, the C locale
// and no trace output; env adds "NAME=value" entries.
zentor::testing::ChildOptions ProgramOptions(const std::string& cwd,
                                             const std::vector<std::string>& env = {}) {
  zentor::testing::ChildOptions options;
  options.env_drop = {
      "DISPLAY=",         "WAYLAND_DISPLAY=",  "LANG=",           "LC_", "ZENTOR_TRACE=",
      "QT_QPA_PLATFORM=", "XDG_SESSION_TYPE=", "XDG_RUNTIME_DIR="};
  options.env_set = {"LC_ALL=C"};
  options.env_set.insert(options.env_set.end(), env.begin(), env.end());
  options.cwd = cwd;
  return options;
}

// Runs the program with the given arguments as ProgramOptions says; standard
// error goes to stderr_fd when one is given.
RunResult RunProgram(const std::string& program, std::vector<std::string> arguments,
                     const std::string& cwd, int stderr_fd = -1,
                     const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  zentor::testing::ChildOptions options = ProgramOptions(cwd, env);
  options.stderr_fd = stderr_fd;
  return zentor::testing::RunChild(std::move(argv), std::move(options));
}

// The switches of an unattended flash of zpk through the CPM at port.
std::vector<std::string> FlashArguments(const std::string& zpk, int port) {
  return {"/ZPK",  zpk, "/IP",  "127.0.0.1", "/PORT",   std::to_string(port),
          "/RACK", "0", "/POS", "0",         "/AUTOMAT"};
}

// The identification of the folder's fw.zpk, which the simulated modules
// report once written, as a module reports the firmware it runs.
constexpr char kFolderIdent[] = "ZSIM-IO16 TEST V3.01";

// A folder holding a copy of the program and a firmware file of a known
// image, for modules of the simulator's family.
class ProgramFolder {
 public:
  ProgramFolder() {
    program_ = dir_.File("zentor");
    fs::copy_file(ZENTOR_BINARY, program_);
    fs::permissions(program_, fs::perms::owner_all);
    image_ = zentor::testing::PatternImage(450, 3);
    zentor::testing::WriteBytes(dir_.File("fw.zpk"),
                                zentor::testing::MakeZpk(image_, "ZSIM-IO16 TEST", "V3.01"));
    zentor::testing::WriteBytes(dir_.File("image.bin"), image_);
  }
  const std::string& program() const { return program_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string path() const { return dir_.path().string(); }
  std::vector<std::string> LogLines() const { return Lines(ReadText(dir_.File("zentor.log"))); }

  RunResult Flash(int port, const std::string& zpk = "fw.zpk", int stderr_fd = -1) const {
    return RunProgram(program_, FlashArguments(zpk, port), dir_.path().string(), stderr_fd);
  }

 private:
  TempDir dir_;
  std::string program_;
  std::vector<uint8_t> image_;
};

// A loopback port on which nothing listens.
int UnusedPort() {
  UdpSocket probe;
  if (probe.Open() != 0 || probe.Bind("127.0.0.1", 0) != 0) return 0;
  return probe.LocalPort();
}

// The program's last line on standard error.
std::string LastLine(const std::string& err) {
  const std::vector<std::string> lines = Lines(err);
  return lines.empty() ? std::string() : lines.back();
}

std::string Target(int port) { return "127.0.0.1:" + std::to_string(port) + " rack 0 pos 0"; }

// The simulator's request record; empty when it holds none (or no file).
std::vector<zentor::testing::SimRecordLine> Record(const std::string& path) {
  std::string error;
  if (!fs::exists(path)) return {};
  auto lines = zentor::testing::ReadSimRecord(path, &error);
  return lines ? *lines : std::vector<zentor::testing::SimRecordLine>{};
}

// Write blocks the record holds to image addresses (not the closing write).
size_t ImageBlocks(const std::vector<zentor::testing::SimRecordLine>& lines) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.command == 0xA6 && line.target && *line.target < 0x80010000u;
  }));
}
bool HasClosingWrite(const std::vector<zentor::testing::SimRecordLine>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const auto& line) {
    return line.command == 0xA6 && line.target == 0x80010000u;
  });
}

void ExpectHeader(const std::vector<std::string>& lines, size_t at) {
  ASSERT_GT(lines.size(), at + 2);
  EXPECT_EQ(lines[at], kStars);
  EXPECT_EQ(lines[at + 1], kCaption);
  // The C locale's short date and long time, with this year in it.
  const std::time_t now = std::time(nullptr);
  const std::string year = std::to_string(1900 + std::localtime(&now)->tm_year);
  EXPECT_NE(lines[at + 2].find(year), std::string::npos) << lines[at + 2];
  EXPECT_TRUE(std::regex_search(lines[at + 2], std::regex(" [0-9]{1,2}:[0-9]{2}:[0-9]{2}$")))
      << lines[at + 2];
}

TEST(Unattended, SuccessWritesTheImage) {
  ProgramFolder folder;
  Simulator sim(ZENTOR_SIM_BINARY, {"--expect", "0:0=" + folder.File("image.bin"),
                                    "--ident-after", kFolderIdent});
  ASSERT_NE(sim.port(), 0);
  const RunResult run = folder.Flash(sim.port());
  const std::string said = sim.Stop();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(LastLine(run.err), "zentor: Firmware write successful (" + Target(sim.port()) + ")");
  EXPECT_NE(said.find("module 0:0 holds the image (450 bytes)"), std::string::npos) << said;

  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 11u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "fw.zpk");
  EXPECT_EQ(lines[4], "module : ZSIM-IO16 V1.00 ");
  EXPECT_EQ(lines[5], "file   : ZSIM-IO16 TEST V3.01");
  EXPECT_EQ(lines[6], "now    : ZSIM-IO16 TEST V3.01");
  EXPECT_EQ(lines[7], "result : Firmware write successful");
  EXPECT_EQ(lines[8], "target : " + Target(sim.port()));
  // The image's fingerprint.
  EXPECT_TRUE(std::regex_match(lines[9], std::regex("sha256 : [0-9a-f]{64}"))) << lines[9];
  EXPECT_TRUE(std::regex_match(lines[10], std::regex("duration : [5-9]\\.[0-9] s"))) << lines[10];
  // An unattended run never writes the settings file.
  EXPECT_FALSE(fs::exists(folder.File("zentor.ini")));
}

// A file for another family is written, as scripts rely on, but the run says
// so on standard error and in the log block.
TEST(Unattended, AnotherFamilyIsWrittenWithAWarning) {
  ProgramFolder folder;
  zentor::testing::WriteBytes(
      folder.File("ai8.zpk"),
      zentor::testing::MakeZpk(zentor::testing::PatternImage(450, 3), "AI8 ANALOG", "V1.10"));
  // The module runs the analog firmware once written, as a real one would.
  Simulator sim(ZENTOR_SIM_BINARY, {"--expect", "0:0=" + folder.File("image.bin"),
                                    "--ident-after", "AI8 ANALOG V1.10"});
  ASSERT_NE(sim.port(), 0);
  const RunResult run = folder.Flash(sim.port(), "ai8.zpk");
  const std::string said = sim.Stop();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string warning = "the file is for AI8 modules; the module runs ZSIM-IO16";
  EXPECT_NE(run.err.find("zentor: warning : " + warning + "\n"), std::string::npos) << run.err;
  EXPECT_NE(said.find("module 0:0 holds the image (450 bytes)"), std::string::npos) << said;
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[6], "now    : AI8 ANALOG V1.10");
  EXPECT_EQ(lines[7], "result : Firmware write successful");
  EXPECT_EQ(lines[8], "warning : " + warning);
}

// A file name that is no UTF-8 text (Latin-1 "caf\xe9") names its file in
// any locale: the name's bytes reach the file system as given.
TEST(Unattended, EightBitFileNameFlashes) {
  ProgramFolder folder;
  const std::string name = "caf\xe9 \x80.zpk";
  fs::copy_file(folder.File("fw.zpk"), folder.File(name));
  for (const std::string locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    Simulator sim(ZENTOR_SIM_BINARY, {"--expect", "0:0=" + folder.File("image.bin"),
                                    "--ident-after", kFolderIdent});
    ASSERT_NE(sim.port(), 0);
    const RunResult run =
        RunProgram(folder.program(), FlashArguments(name, sim.port()), folder.path(), -1, {locale});
    const std::string said = sim.Stop();
    EXPECT_EQ(run.exit_code, 0) << locale << ": " << run.err;
    EXPECT_NE(said.find("module 0:0 holds the image (450 bytes)"), std::string::npos) << said;
  }
  // The log names the file byte for byte.
  const auto lines = folder.LogLines();
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[3], name);
}

TEST(Unattended, FileMissing) {
  ProgramFolder folder;
  Simulator sim(ZENTOR_SIM_BINARY, {});
  const RunResult run = folder.Flash(sim.port(), "none.zpk");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "zentor: File not exists. (" + Target(sim.port()) +
                         "): firmware file not found: none.zpk\n");
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 7u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "File not exists.");
  EXPECT_EQ(lines[4], "reason : firmware file not found: none.zpk");
  EXPECT_EQ(lines[5], "target : " + Target(sim.port()));
}

TEST(Unattended, CpmNotReady) {
  ProgramFolder folder;
  Simulator sim(ZENTOR_SIM_BINARY, {"--bad-ident-crc"});
  ASSERT_NE(sim.port(), 0);
  // Run from another folder: the bare name is found beside the program.
  TempDir elsewhere;
  const RunResult run = RunProgram(folder.program(),
                                   {"/ZPK", "fw.zpk", "/IP", "127.0.0.1", "/PORT", sim.PortText(),
                                    "/RACK", "0", "/POS", "0", "/AUTOMAT"},
                                   elsewhere.path().string());
  EXPECT_EQ(run.exit_code, 2);
  const std::string reason =
      "CPM not ready: its identification and parameter blocks were not read (the answer was "
      "not a valid frame)";
  EXPECT_EQ(LastLine(run.err),
            "zentor: PLC connected, but not init. Close all connections with PLC. (" +
                Target(sim.port()) + "): " + reason);
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 9u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], folder.File("fw.zpk"));
  EXPECT_EQ(lines[4], "PLC connected, but not init. Close all connections with PLC.");
  EXPECT_EQ(lines[5], "reason : " + reason);
}

TEST(Unattended, CpmNotReachable) {
  ProgramFolder folder;
  const int port = UnusedPort();
  ASSERT_NE(port, 0);
  const RunResult run = folder.Flash(port);
  EXPECT_EQ(run.exit_code, 3);
  // Nothing listens: the system reports the port unreachable, in its words.
  const std::string reason = "nothing answers at 127.0.0.1:" + std::to_string(port) +
                             " (connection refused): check the address, the port and that the "
                             "CPM is on";
  EXPECT_EQ(LastLine(run.err),
            "zentor: PLC not connected. Check IP adress. (" + Target(port) + "): " + reason)
      << run.err;
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 9u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "fw.zpk");
  EXPECT_EQ(lines[4], "PLC not connected. Check IP adress.");
  EXPECT_EQ(lines[5], "reason : " + reason);
}

TEST(Unattended, WriteFailed) {
  ProgramFolder folder;
  Simulator sim(ZENTOR_SIM_BINARY, {"--nak-block", "2"});
  ASSERT_NE(sim.port(), 0);
  const RunResult run = folder.Flash(sim.port());
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(LastLine(run.err), "zentor: Firmware write failed (" + Target(sim.port()) +
                                   "): module 0:0 refused block 2 of 3 (answer 0x15)" + kPartly);
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 11u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "fw.zpk");
  EXPECT_EQ(lines[4], "module : ZSIM-IO16 V1.00 ");
  EXPECT_EQ(lines[5], "file   : ZSIM-IO16 TEST V3.01");
  EXPECT_EQ(lines[6], "result : Firmware write failed");
  EXPECT_EQ(lines[7], "reason : module 0:0 refused block 2 of 3 (answer 0x15)" + kPartly);
  EXPECT_EQ(lines[8], "target : " + Target(sim.port()));
}

TEST(Unattended, SecondRunAppendsASecondBlock) {
  ProgramFolder folder;
  {
    std::ofstream old(folder.File("zentor.log"));
    old << "older content\n";
  }
  EXPECT_EQ(folder.Flash(1, "none.zpk").exit_code, 1);
  EXPECT_EQ(folder.Flash(1, "none.zpk").exit_code, 1);
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "older content");
  ExpectHeader(lines, 1);
  EXPECT_EQ(lines[4], "File not exists.");
  ExpectHeader(lines, 8);
  EXPECT_EQ(lines[11], "File not exists.");
}

TEST(Unattended, ProgressLineOnlyOnATerminal) {
  ProgramFolder folder;
  Simulator sim(ZENTOR_SIM_BINARY, {"--ident-after", kFolderIdent});
  ASSERT_NE(sim.port(), 0);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const RunResult run = folder.Flash(sim.port(), "fw.zpk", slave);
  ::close(slave);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<size_t>(got));
  }
  ::close(master);
  EXPECT_EQ(run.exit_code, 0);
  // The phases in turn on one line, from 0 % (never "block 0 of 0 100 %").
  const std::string port = std::to_string(sim.port());
  EXPECT_EQ(shown.rfind("\rconnecting to 127.0.0.1:" + port + "    0 %", 0), 0u) << shown;
  for (const char* phase :
       {"\rreading the module 0:0", "\rwriting block 1 of 3", "\rwriting block 3 of 3",
        "\rwaiting for the module to restart", "\rdone  100 %  time left 0:00"}) {
    EXPECT_NE(shown.find(phase), std::string::npos) << phase << " in " << shown;
  }
  // The restart wait is not shown as a finished run.
  const size_t restart = shown.find("\rwaiting for the module to restart");
  ASSERT_NE(restart, std::string::npos);
  EXPECT_EQ(shown.find("100 %"), shown.find("\rdone  100 %") + 7) << shown;
  EXPECT_NE(shown.find("\r\n", restart), std::string::npos);
  EXPECT_NE(shown.find("zentor: Firmware write successful"), std::string::npos);
}

// Two unattended runs started together from one folder, each with its own
// .zpk file and its own CPM. Each CPM drops its first two control word answers,
// so both runs hold their image for two seconds after decoding it: an image
// taken from a file that the other run rewrote in between would reach the
// wrong module. Their one log holds each block whole, one after the other
// (both headers used to come first and both results at the end, so one
// block ended with the other's result).
TEST(Unattended, TwoRunsFromOneFolderEachWriteTheirOwnImage) {
  ProgramFolder folder;
  struct Side {
    std::string zpk;
    std::vector<uint8_t> image;
  };
  const Side sides[] = {{"a.zpk", zentor::testing::PatternImage(450, 11)},
                        {"b.zpk", zentor::testing::PatternImage(650, 12)}};
  std::vector<std::unique_ptr<Simulator>> sims;
  for (const Side& side : sides) {
    zentor::testing::WriteBytes(folder.File(side.zpk),
                                zentor::testing::MakeZpk(side.image, "ZSIM-IO16 TWIN", "V1.00"));
    zentor::testing::WriteBytes(folder.File(side.zpk + ".image"), side.image);
    sims.push_back(std::make_unique<Simulator>(
        ZENTOR_SIM_BINARY,
        std::vector<std::string>{"--fault", "drop-answer:service=9,count=2", "--expect",
                                 "0:0=" + folder.File(side.zpk + ".image"), "--ident-after",
                                 "ZSIM-IO16 TWIN V1.00"}));
    ASSERT_NE(sims.back()->port(), 0);
  }
  std::vector<std::unique_ptr<zentor::testing::ChildProcess>> runs;
  for (size_t i = 0; i < 2; ++i) {
    std::vector<std::string> argv{folder.program()};
    const auto arguments = FlashArguments(sides[i].zpk, sims[i]->port());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    runs.push_back(
        std::make_unique<zentor::testing::ChildProcess>(argv, ProgramOptions(folder.path())));
  }
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(runs[i]->Wait(), 0) << sides[i].zpk << runs[i]->err();
    const std::string said = sims[i]->Stop();
    EXPECT_NE(said.find("module 0:0 holds the image (" + std::to_string(sides[i].image.size()) +
                        " bytes)"),
              std::string::npos)
        << sides[i].zpk << ": " << said;
  }
  // The working image is whole, from one run or the other.
  const std::string left = ReadText(folder.File("firmware.bin"));
  const std::vector<uint8_t> bin(left.begin(), left.end());
  EXPECT_TRUE(bin == sides[0].image || bin == sides[1].image) << bin.size() << " bytes";

  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 22u) << ReadText(folder.File("zentor.log"));
  std::vector<std::string> files;
  for (const size_t at : {size_t{0}, size_t{11}}) {
    ExpectHeader(lines, at);
    files.push_back(lines[at + 3]);
    const size_t side = lines[at + 3] == sides[0].zpk ? 0 : 1;
    EXPECT_EQ(lines[at + 6], "now    : ZSIM-IO16 TWIN V1.00");
    EXPECT_EQ(lines[at + 7], "result : Firmware write successful");
    EXPECT_EQ(lines[at + 8], "target : " + Target(sims[side]->port()));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.zpk", "b.zpk"}));
}


// A firmware folder that cannot be written (a read-only share): the run needs
// no working file, so it flashes and the trace says what was not written. Root
// writes anywhere, so then the program runs as the unprivileged user "nobody".
TEST(Unattended, ReadOnlyFirmwareFolderFlashes) {
  ProgramFolder folder;
  const fs::path share = fs::path(folder.path()) / "share";
  fs::create_directory(share);
  const std::vector<uint8_t> image = zentor::testing::PatternImage(450, 3);
  const fs::path zpk = share / "fw.zpk";
  zentor::testing::WriteBytes(zpk, zentor::testing::MakeZpk(image, "ZSIM-IO16 TEST", "V3.01"));
  const auto read_all = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto exec_all = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(share, read_all | exec_all);
  // The log beside the program stays writable, for the user the program runs as.
  fs::permissions(folder.path(), fs::perms::all);
  fs::permissions(folder.program(), fs::perms::owner_all | read_all | exec_all);

  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    const char* setpriv = "/usr/bin/setpriv";
    ASSERT_TRUE(fs::exists(setpriv)) << "setpriv (util-linux) is needed to run as nobody";
    argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  argv.push_back(folder.program());
  Simulator sim(ZENTOR_SIM_BINARY, {"--expect", "0:0=" + folder.File("image.bin"),
                                    "--ident-after", kFolderIdent});
  ASSERT_NE(sim.port(), 0);
  const auto arguments = FlashArguments(zpk.string(), sim.port());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  zentor::testing::ChildOptions options = ProgramOptions(folder.path());
  options.env_set.push_back("ZENTOR_TRACE=1");
  const RunResult run = zentor::testing::RunChild(argv, options);
  const std::string said = sim.Stop();
  fs::permissions(share, fs::perms::owner_all);

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(said.find("module 0:0 holds the image (450 bytes)"), std::string::npos) << said;
  const auto log = folder.LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "result : Firmware write successful"), log.end());
  // The folder really was unwritable for the run: both writes were refused.
  for (const char* name : {"firmware.hex", "firmware.bin"}) {
    EXPECT_FALSE(fs::exists(share / name)) << name;
    EXPECT_NE(run.err.find("{QXR} [ERR] FlashModule " + (share / name).string() +
                           " not written : Permission denied"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(share), fs::directory_iterator()), 1);
}

TEST(Headless, InteractiveStartExitsWithFive) {
  ProgramFolder folder;
  const RunResult run = RunProgram(folder.program(), {"/ZPK", "fw.zpk"}, folder.path());
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(folder.File("zentor.log")));
}

// A display that is named but cannot be opened (no Wayland compositor, or
// no X server behind the name) counts as none: the program neither aborts nor
// hangs. The X name is a local socket only, so nothing is sent anywhere.
TEST(Headless, DisplayThatCannotBeOpenedCountsAsNone) {
  ProgramFolder folder;
  const std::vector<std::vector<std::string>> displays = {
      {"WAYLAND_DISPLAY=zentor-test-no-compositor", "XDG_RUNTIME_DIR=" + folder.path()},
      {"DISPLAY=unix:64999"},
  };
  for (const std::vector<std::string>& display : displays) {
    SCOPED_TRACE(display.front());
    const RunResult start = RunProgram(folder.program(), {"/ZPK", "fw.zpk"}, folder.path(), -1,
                                       display);
    EXPECT_EQ(start.exit_code, 5);
    EXPECT_NE(start.err.find("no display"), std::string::npos) << start.err;
    EXPECT_NE(start.err.find("cannot be opened"), std::string::npos) << start.err;
    EXPECT_FALSE(fs::exists(folder.File("zentor.log")));

    const RunResult help = RunProgram(folder.program(), {"/?"}, folder.path(), -1, display);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Parameters:\n", 0), 0u) << help.out;

    const RunResult run = RunProgram(
        folder.program(), {"/ZPK", "none.zpk", "/IP", "127.0.0.1", "/RACK", "0", "/POS", "0",
                           "/AUTOMAT"},
        folder.path(), -1, display);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "zentor: File not exists. (127.0.0.1:61682 rack 0 pos 0): firmware file "
              "not found: none.zpk\n");
    fs::remove(folder.File("zentor.log"));
  }
}

TEST(Headless, HelpGoesToStandardOutput) {
  ProgramFolder folder;
  const RunResult run = RunProgram(folder.program(), {"-h"}, folder.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.rfind("Parameters:\nZPK ....... zpk file\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("/IP 192.168.1.100 /PORT 61682 /RACK 0 /POS 0 /AUTOMAT\n"),
            std::string::npos);
  EXPECT_EQ(run.err, "");

  // With an unattended run the help is printed and the run goes on.
  const RunResult both = RunProgram(
      folder.program(),
      {"/?", "/ZPK", "none.zpk", "/IP", "127.0.0.1", "/RACK", "0", "/POS", "0", "/AUTOMAT"},
      folder.path());
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.out.rfind("Parameters:\n", 0), 0u);
  EXPECT_EQ(LastLine(both.err).rfind("zentor: File not exists. (", 0), 0u) << both.err;
}

// ---- Values refused before anything is sent ----

// A simulator that records every request it gets, with one module at 0:0.
class RecordedSim {
 public:
  explicit RecordedSim(const ProgramFolder& folder, std::vector<std::string> options = {})
      : path_(folder.File("requests.jsonl")), sim_(ZENTOR_SIM_BINARY, Options(options)) {}
  int port() const { return sim_.port(); }
  std::string PortText() const { return sim_.PortText(); }
  std::vector<zentor::testing::SimRecordLine> Requests() const { return Record(path_); }
  const std::string& Stop() { return sim_.Stop(); }
  zentor::testing::ChildProcess& process() { return sim_.process(); }

 private:
  std::vector<std::string> Options(std::vector<std::string> options) const {
    options.insert(options.begin(), {"--record", path_});
    return options;
  }
  std::string path_;
  Simulator sim_;
};

struct BadValue {
  const char* name;
  std::vector<std::string> switches;  // replaces the switch at switches[0]'s place
  const char* said;                   // "{ini}" stands for the settings file
  const char* ini = "";               // the settings file's text, when there is one
  // "/POS" becomes a second "/RACK", so the position is the settings file's.
  bool position_from_ini = false;
};

class UnattendedBadValue : public ::testing::TestWithParam<BadValue> {};

// A rack, position or port that is no whole number in its range, or an
// address that is no address of one host: exit 64 with the reason, no box
// (no display), no log block, and not a single request at the CPM, which is
// there and would answer. Such values used to be clamped, wrapped or read as
// 0, or as the broadcast address, and the run wrote whatever module sat there.
TEST_P(UnattendedBadValue, IsRefusedBeforeAnythingIsSent) {
  const BadValue& c = GetParam();
  ProgramFolder folder;
  RecordedSim sim(folder, {"--module", "4:0", "--module", "1:0", "--module", "0:0"});
  ASSERT_NE(sim.port(), 0);
  std::vector<std::string> arguments = FlashArguments("fw.zpk", sim.port());
  // Each bad value takes the place of its good one.
  for (size_t i = 0; i + 1 < c.switches.size(); i += 2) {
    const auto at = std::find(arguments.begin(), arguments.end(), c.switches[i]);
    ASSERT_NE(at, arguments.end());
    *(at + 1) = c.switches[i + 1];
  }
  if (c.position_from_ini) *std::find(arguments.begin(), arguments.end(), "/POS") = "/RACK";
  if (*c.ini != '\0') testing::WriteText(folder.File("zentor.ini"), c.ini);
  std::string said = c.said;
  if (const size_t at = said.find("{ini}"); at != std::string::npos) {
    said.replace(at, 5, folder.File("zentor.ini"));
  }
  const RunResult run = RunProgram(folder.program(), arguments, folder.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto requests = sim.Requests();
  sim.Stop();
  EXPECT_EQ(run.exit_code, 64) << run.err;
  EXPECT_EQ(run.err, "zentor: " + said + "; nothing was sent\n");
  EXPECT_TRUE(requests.empty()) << requests.size() << " requests reached the CPM";
  EXPECT_TRUE(folder.LogLines().empty()) << "no run, no log block";
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnattendedBadValue,
    ::testing::Values(
        BadValue{"rack_9", {"/RACK", "9"}, "/RACK \"9\": not a rack number from 0 to 4"},
        BadValue{"rack_letters", {"/RACK", "x"}, "/RACK \"x\": not a rack number from 0 to 4"},
        BadValue{"rack_plus_1", {"/RACK", "+1"}, "/RACK \"+1\": not a rack number from 0 to 4"},
        // Held within range, this wrote rack 1 position 0 (the CPM has one
        // there) and exited 0.
        BadValue{"settings_position_99",
                 {},
                 "{ini}: LastPOS \"99\": not a position number from 0 to 16",
                 "[SETUP]\nLastPOS=99\n",
                 true},
        BadValue{
            "position_minus_1", {"/POS", "-1"}, "/POS \"-1\": not a position number from 0 to 16"},
        BadValue{"position_17", {"/POS", "17"}, "/POS \"17\": not a position number from 0 to 16"},
        BadValue{
            "port_70000", {"/PORT", "70000"}, "/PORT \"70000\": not a port number from 1 to 65535"},
        BadValue{
            "port_letters", {"/PORT", "abc"}, "/PORT \"abc\": not a port number from 1 to 65535"},
        BadValue{"address_letters", {"/IP", "abc"}, "/IP \"abc\": not an IPv4 address (a.b.c.d)"},
        BadValue{"address_broadcast",
                 {"/IP", "255.255.255.255"},
                 "/IP \"255.255.255.255\": the broadcast address, not a CPM"},
        BadValue{"address_multicast",
                 {"/IP", "239.1.1.1"},
                 "/IP \"239.1.1.1\": a multicast address, not a CPM"}),
    [](const ::testing::TestParamInfo<BadValue>& p) { return std::string(p.param.name); });

// Files that give nothing a module can take: code 4 with the reason, and no
// request at the CPM. The empty image used to send the closing write alone
// and report success; the oversized one to write over the closing address.
// zentor.approved beside a portable program switches the approved list on:
// a file it does not list is not written, and nothing is sent.
TEST(Unattended, ApprovedListBesideTheProgram) {
  ProgramFolder folder;
  zentor::testing::WriteText(folder.File("zentor.approved"),
                             std::string(64, 'a') + "  other.zpk\n");
  RecordedSim sim(folder);
  ASSERT_NE(sim.port(), 0);
  const RunResult run = folder.Flash(sim.port());
  const auto requests = sim.Requests();
  sim.Stop();
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_TRUE(std::regex_search(LastLine(run.err),
                                std::regex(": not on the approved list \\(sha256 [0-9a-f]{64}\\)$")))
      << run.err;
  EXPECT_TRUE(requests.empty());
}

TEST(Unattended, FileWithNothingAModuleCanTakeSendsNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> zpk;
    const char* reason;
  };
  std::vector<uint8_t> oversized =
      zentor::testing::MakeZpk(0x0500, "BIG", "V1", 0, std::string(65537 - 64, 'x'));
  const Case cases[] = {
      {"text packed as HEX",
       zentor::testing::MakeZpk(0x0400, "NOTES", "V1", 0, "just text\nno record\n"),
       "HEX line 1: no start code ':' at the beginning of the line (and 1 more fault: 'zentor-tool zpk check FILE' lists them)"},
      {"ready image of 65537 bytes", oversized,
       "image of 65537 bytes is larger than a module's 65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    zentor::testing::WriteBytes(folder.File("bad.zpk"), c.zpk);
    RecordedSim sim(folder, {"--ident-after", kFolderIdent});
    ASSERT_NE(sim.port(), 0);
    const RunResult run = folder.Flash(sim.port(), "bad.zpk");
    const auto requests = sim.Requests();
    sim.Stop();
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_EQ(LastLine(run.err),
              "zentor: Firmware write failed (" + Target(sim.port()) + "): " + c.reason);
    EXPECT_TRUE(requests.empty());
    const auto lines = folder.LogLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4], "result : Firmware write failed");
    EXPECT_EQ(lines[5], std::string("reason : ") + c.reason);
  }
}

// Failures the module or the CPM cause, each with its own reason in the log
// and on standard error (the whole table, with every kind, runs in-process).
TEST(Unattended, EachFailureSaysWhy) {
  struct Case {
    std::vector<std::string> sim_options;
    int code;
    std::string reason;
  };
  const Case cases[] = {
      {{"--nak-block", "3"}, 4, "module 0:0 refused block 3 of 3 (answer 0x15)" + kPartly},
      {{"--nak-close"}, 4, "module 0:0 refused the closing write (answer 0x15)" + kUnclosed},
      {{"--short-ident", "20"}, 4, "module 0:0 identification not read (answer of 20 bytes)"},
      {{"--short-status", "1"},
       4,
       "module 0:0 sent a status answer of 1 byte (block 1 of 3)" + kPartly},
      {{"--ident-length", "2"},
       2,
       "CPM not ready: its identification and parameter blocks were not read (the answer was not "
       "a valid frame)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ProgramFolder folder;
    Simulator sim(ZENTOR_SIM_BINARY, c.sim_options);
    ASSERT_NE(sim.port(), 0);
    const RunResult run = folder.Flash(sim.port());
    sim.Stop();
    EXPECT_EQ(run.exit_code, c.code) << run.err;
    EXPECT_NE(LastLine(run.err).find("(" + Target(sim.port()) + "): " + c.reason),
              std::string::npos)
        << run.err;
    const auto lines = folder.LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("reason : ") + c.reason),
              lines.end());
  }
}

// ---- Interruption ----

// SIGINT while the blocks go out: the run stops at its next safe point, never
// sends the closing write, logs the failed result and why, says so on
// standard error and exits 130. Without a handler the program died with a
// log block that had no result line.
TEST(Unattended, InterruptInTheMiddleOfTheBlocks) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    ProgramFolder folder;
    zentor::testing::WriteBytes(
        folder.File("big.zpk"),
        zentor::testing::MakeZpk(zentor::testing::PatternImage(4000, 5), "ZSIM-IO16 BIG",
                                 "V1.00"));
    RecordedSim sim(folder, {"--busy-polls", "1"});
    ASSERT_NE(sim.port(), 0);
    std::vector<std::string> argv{folder.program()};
    const auto arguments = FlashArguments("big.zpk", sim.port());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    zentor::testing::ChildProcess run(argv, ProgramOptions(folder.path()));
    // Signalled once two blocks are in, of twenty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ImageBlocks(sim.Requests()) < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(ImageBlocks(sim.Requests()), 2u);
    run.Signal(signal_number);
    const int code = run.Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto requests = sim.Requests();
    sim.Stop();
    EXPECT_EQ(code, 130) << run.err();
    EXPECT_LT(ImageBlocks(requests), 20u);
    EXPECT_FALSE(HasClosingWrite(requests)) << "no closing write after an interruption";
    EXPECT_EQ(LastLine(run.err()), "zentor: Firmware write failed (" + Target(sim.port()) +
                                       "): interrupted" + kPartly);
    const auto lines = folder.LogLines();
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[6], "result : Firmware write failed");
    EXPECT_EQ(lines[7], "reason : interrupted" + kPartly);
    EXPECT_EQ(lines[8], "target : " + Target(sim.port()));
  }
}

// A second SIGINT 1 s after the first, while the program waits for the
// module's restart after the closing write: the first was acted on only
// when the 5 s wait ended and the second killed the program, leaving a log
// block without result. Now the first ends the wait at once and the run
// ends with its result, its reason and 130, whenever the second comes.
TEST(Unattended, SecondInterruptDuringTheWaitAfterTheClosingWrite) {
  ProgramFolder folder;
  RecordedSim sim(folder);
  ASSERT_NE(sim.port(), 0);
  std::vector<std::string> argv{folder.program()};
  const auto arguments = FlashArguments("fw.zpk", sim.port());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  zentor::testing::ChildProcess run(argv, ProgramOptions(folder.path()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!HasClosingWrite(sim.Requests()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(HasClosingWrite(sim.Requests()));
  run.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 130) << run.err();
  sim.Stop();
  EXPECT_EQ(LastLine(run.err()), "zentor: Firmware write failed (" + Target(sim.port()) +
                                     "): interrupted" + kUnclosed);
  const auto lines = folder.LogLines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[6], "result : Firmware write failed");
  EXPECT_EQ(lines[7], "reason : interrupted" + kUnclosed);
}

// A run killed in the middle (SIGKILL, which no program can catch) keeps
// every line it wrote: the next start from the folder adds them to the log,
// with a line that says the run ended there, before its own whole block.
TEST(Unattended, KilledRunKeepsItsLinesForTheNextStart) {
  ProgramFolder folder;
  RecordedSim sim(folder, {"--ident-after", kFolderIdent});
  ASSERT_NE(sim.port(), 0);
  std::vector<std::string> argv{folder.program()};
  const auto arguments = FlashArguments("fw.zpk", sim.port());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  zentor::testing::ChildProcess killed(argv, ProgramOptions(folder.path()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ImageBlocks(sim.Requests()) < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(ImageBlocks(sim.Requests()), 1u);
  killed.Signal(SIGKILL);
  EXPECT_EQ(killed.Wait(), 128 + SIGKILL);

  const RunResult next = folder.Flash(sim.port());
  EXPECT_EQ(next.exit_code, 0) << next.err;
  sim.Stop();
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 7u + 11u) << ReadText(folder.File("zentor.log"));
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "fw.zpk");
  EXPECT_EQ(lines[4], "module : ZSIM-IO16 V1.00 ");
  EXPECT_EQ(lines[5], "file   : ZSIM-IO16 TEST V3.01");
  EXPECT_EQ(lines[6], "ended : the run was stopped from outside before its result; its lines so far "
                      "are above");
  ExpectHeader(lines, 7);
  EXPECT_EQ(lines[14], "result : Firmware write successful");
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".journal-"), std::string::npos)
        << entry.path() << " left behind";
  }
}

// ---- One run per module ----

// A lock folder of the test's own, named to the programs as the machine's
// (ZENTOR_LOCK_FOLDER), inside a folder other accounts may pass through.
class LockFolder {
 public:
  LockFolder() { fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec); }
  std::string path() const { return dir_.File("locks"); }
  std::string Env() const { return std::string(kLockFolderVariable) + "=" + path(); }

 private:
  TempDir dir_;
};

// While another run holds the module (here the test holds its lock), a run
// for the same CPM and slot refuses with code 4 and sends nothing; a run for
// another slot of the same CPM goes on. The account's runtime folder plays
// no part.
TEST(Unattended, SecondRunForTheSameModuleRefuses) {
  ProgramFolder folder;
  testing::TempDir runtime("shell_runtime");
  LockFolder lock_folder;
  RecordedSim sim(folder, {"--ident-after", kFolderIdent, "--module", "0:0", "--module", "0:1"});
  ASSERT_NE(sim.port(), 0);
  FileRunLocks locks(lock_folder.path());
  RunLockResult held =
      locks.TryAcquire(RunLockName(
          "E", CpmAddressEntry::Read("127.0.0.1", static_cast<uint16_t>(sim.port())), "0", 0, 0));
  ASSERT_EQ(held.outcome, RunLockOutcome::kHeld) << held.detail;

  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path().string(),
                                        lock_folder.Env()};
  const RunResult refused =
      RunProgram(folder.program(), FlashArguments("fw.zpk", sim.port()), folder.path(), -1, env);
  EXPECT_EQ(refused.exit_code, 4) << refused.err;
  EXPECT_EQ(LastLine(refused.err), "zentor: Firmware write failed (" + Target(sim.port()) +
                                       "): another run is writing this module");
  EXPECT_TRUE(sim.Requests().empty());
  const auto lines = folder.LogLines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[4], "result : Firmware write failed");
  EXPECT_EQ(lines[5], "reason : another run is writing this module");

  std::vector<std::string> other = FlashArguments("fw.zpk", sim.port());
  *(std::find(other.begin(), other.end(), "/POS") + 1) = "1";
  const RunResult beside = RunProgram(folder.program(), other, folder.path(), -1, env);
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
  held.hold.reset();
  sim.Stop();
}

// Waits until the simulator has seen a request: the run that sent it took
// its lock before, and holds it for seconds after (its waits alone take six).
bool AwaitFirstRequest(const RecordedSim& sim) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sim.Requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !sim.Requests().empty();
}

// The locks are the machine's, not the account's: while one run writes the
// module, a run with another runtime folder is refused, and (when the test
// runs as root) so is one of another account. Such runs used to take locks
// of their own, and both wrote the module.
TEST(Unattended, RunsOfOtherRuntimeFoldersAndAccountsShareOneLock) {
  ProgramFolder folder;
  ProgramFolder other_folder;
  fs::permissions(other_folder.path(), fs::perms::owner_all | fs::perms::others_read |
                                           fs::perms::others_exec);
  fs::permissions(other_folder.program(), fs::perms::owner_all | fs::perms::others_read |
                                              fs::perms::others_exec);
  fs::permissions(other_folder.File("fw.zpk"), fs::perms::owner_all | fs::perms::others_read);
  testing::TempDir runtime_a("shell_runtime");
  testing::TempDir runtime_b("shell_runtime");
  LockFolder lock_folder;
  RecordedSim sim(folder, {"--ident-after", kFolderIdent});
  ASSERT_NE(sim.port(), 0);
  std::vector<std::string> argv{folder.program()};
  const auto arguments = FlashArguments("fw.zpk", sim.port());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  zentor::testing::ChildProcess first(
      argv, ProgramOptions(folder.path(),
                           {"XDG_RUNTIME_DIR=" + runtime_a.path().string(), lock_folder.Env()}));
  ASSERT_TRUE(AwaitFirstRequest(sim));

  const std::string refused_line = "zentor: Firmware write failed (" + Target(sim.port()) +
                                   "): another run is writing this module";
  const RunResult other_runtime =
      RunProgram(other_folder.program(), arguments, other_folder.path(), -1,
                 {"XDG_RUNTIME_DIR=" + runtime_b.path().string(), lock_folder.Env()});
  EXPECT_EQ(other_runtime.exit_code, 4) << other_runtime.err;
  EXPECT_EQ(LastLine(other_runtime.err), refused_line);

  const char* const setpriv = "/usr/bin/setpriv";
  if (::geteuid() == 0 && ::access(setpriv, X_OK) == 0) {
    std::vector<std::string> as_nobody{setpriv,        "--reuid=65534", "--regid=65534",
                                       "--clear-groups", "--",          other_folder.program()};
    as_nobody.insert(as_nobody.end(), arguments.begin(), arguments.end());
    zentor::testing::ChildOptions options =
        ProgramOptions(other_folder.path(), {lock_folder.Env()});
    const auto other_account = zentor::testing::RunChild(as_nobody, options);
    EXPECT_EQ(other_account.exit_code, 4) << other_account.err;
    EXPECT_EQ(LastLine(other_account.err), refused_line);
  }
  const int first_code = first.Wait();
  sim.Stop();
  EXPECT_EQ(first_code, 0) << first.err();
}

// A lock folder that cannot serve: the run writes nothing (code 4), and the
// reason names the folder and what is wrong with it. Such runs used to go on
// without a lock. Where the folder's permissions must bind, the run is of
// another account when the test is root.
struct UnusableFolder {
  const char* name;
  std::function<void(const std::string& path)> prepare;
  const char* said;  // the platform's detail; {} stands for the folder
  bool as_other;
  bool needs_root;
};

void PrintTo(const UnusableFolder& c, std::ostream* out) { *out << c.name; }

class UnattendedLockFolder : public ::testing::TestWithParam<UnusableFolder> {};

TEST_P(UnattendedLockFolder, UnusableOneWritesNothing) {
  const UnusableFolder& c = GetParam();
  const bool as_other = c.as_other && ::geteuid() == 0;
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  if (as_other && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  ProgramFolder folder;
  // Another account runs the program from the folder and writes its log.
  fs::permissions(folder.path(), fs::perms::others_all, fs::perm_options::add);
  fs::permissions(folder.program(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(folder.File("fw.zpk"), fs::perms::others_read, fs::perm_options::add);
  LockFolder lock_folder;
  c.prepare(lock_folder.path());
  RecordedSim sim(folder, {"--ident-after", kFolderIdent});
  ASSERT_NE(sim.port(), 0);
  std::vector<std::string> argv;
  if (as_other) {
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  argv.push_back(folder.program());
  const auto arguments = FlashArguments("fw.zpk", sim.port());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto run = zentor::testing::RunChild(argv, ProgramOptions(folder.path(), {lock_folder.Env()}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto requests = sim.Requests();
  sim.Stop();
  EXPECT_EQ(run.exit_code, 4) << run.err;
  std::string reason = std::string("the module's run lock cannot be taken: ") + c.said;
  reason.replace(reason.find("{}"), 2, lock_folder.path());
  EXPECT_EQ(LastLine(run.err),
            "zentor: Firmware write failed (" + Target(sim.port()) + "): " + reason);
  EXPECT_TRUE(requests.empty()) << requests.size() << " requests reached the CPM";
  const auto lines = folder.LogLines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[4], "result : Firmware write failed");
  EXPECT_EQ(lines[5], "reason : " + reason);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UnattendedLockFolder,
    ::testing::Values(
        UnusableFolder{"writable_by_the_group",
                       [](const std::string& path) {
                         fs::create_directory(path);
                         fs::permissions(path, fs::perms::owner_all | fs::perms::group_all |
                                                   fs::perms::others_read |
                                                   fs::perms::others_exec);
                       },
                       "the lock folder {} " "may be written by other accounts without the sticky bit (mode 0775)",
                       false, false},
        UnusableFolder{"of_another_account",
                       [](const std::string& path) {
                         fs::create_directory(path);
                         fs::permissions(path, fs::perms::all | fs::perms::sticky_bit);
                         if (::chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
                       },
                       "the lock folder {} " "is owned by another account (uid 65534)", false, true},
        UnusableFolder{"a_file_in_its_place",
                       [](const std::string& path) { testing::WriteText(path, "x"); },
                       "the lock folder {} " "is not a folder (a file is in its place)", false, false},
        UnusableFolder{"read_only",
                       [](const std::string& path) {
                         fs::create_directory(path);
                         fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec |
                                                   fs::perms::others_read |
                                                   fs::perms::others_exec);
                       },
                       "no lock file can be made in the lock folder {}: Permission denied", true,
                       false}),
    [](const ::testing::TestParamInfo<UnusableFolder>& way) { return way.param.name; });

// Position 16 of a rack is position 0 of the next: while one run writes the
// module as 0:16, a run started for it as 1:0 is refused and sends nothing.
// Both used to take "their" lock, both wrote the one module and both exited 0.
TEST(Unattended, OneModuleByItsTwoNamesHasOneWriter) {
  ProgramFolder folder;
  ProgramFolder other_folder;
  RecordedSim sim(folder, {"--ident-after", kFolderIdent, "--module", "1:0"});
  ASSERT_NE(sim.port(), 0);
  std::vector<std::string> argv{folder.program()};
  const auto arguments = FlashArguments("fw.zpk", sim.port());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  *(std::find(argv.begin(), argv.end(), "/POS") + 1) = "16";
  zentor::testing::ChildProcess first(argv, ProgramOptions(folder.path()));
  ASSERT_TRUE(AwaitFirstRequest(sim));

  std::vector<std::string> second = FlashArguments("fw.zpk", sim.port());
  *(std::find(second.begin(), second.end(), "/RACK") + 1) = "1";
  const RunResult refused = RunProgram(other_folder.program(), second, other_folder.path());
  const int first_code = first.Wait();
  sim.Stop();
  EXPECT_EQ(first_code, 0) << first.err();
  EXPECT_EQ(refused.exit_code, 4) << refused.err;
  EXPECT_EQ(LastLine(refused.err), "zentor: Firmware write failed (127.0.0.1:" + sim.PortText() +
                                       " rack 1 pos 0): another run is writing this module");
}

// ---- Logs and settings files that are no regular files ----

// A log or a settings file that is a pipe (or a folder) used to block the
// program for ever before anything was sent. Now neither is opened: the log
// counts as one that cannot be written (one warning on standard error), the
// settings as missing, and the run goes on.
TEST(Unattended, PipeOrFolderForLogAndSettingsDoesNotStopTheRun) {
  for (const bool pipes : {true, false}) {
    SCOPED_TRACE(pipes ? "pipes" : "folders");
    ProgramFolder folder;
    for (const char* name : {"zentor.log", "zentor.ini"}) {
      if (pipes) {
        ASSERT_EQ(::mkfifo(folder.File(name).c_str(), 0600), 0);
      } else {
        fs::create_directory(folder.File(name));
      }
    }
    Simulator sim(ZENTOR_SIM_BINARY, {"--expect", "0:0=" + folder.File("image.bin"),
                                    "--ident-after", kFolderIdent});
    ASSERT_NE(sim.port(), 0);
    const RunResult run = folder.Flash(sim.port());
    const std::string said = sim.Stop();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(said.find("module 0:0 holds the image (450 bytes)"), std::string::npos);
    const std::string warning = "zentor: warning: the log " + folder.File("zentor.log") +
                                " is not a regular file; the runs go on without it\n";
    EXPECT_EQ(run.err.rfind(warning, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("warning", warning.size()), std::string::npos) << "one warning only";
  }
}

// ---- Standard streams without a reader, or closed at start ----

// The log block of one successful run of fw.zpk through port, whole and with
// nothing else in it.
void ExpectSuccessBlock(const std::vector<std::string>& lines, int port) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  ASSERT_EQ(lines.size(), 11u) << text;
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "fw.zpk");
  EXPECT_EQ(lines[4], "module : ZSIM-IO16 V1.00 ");
  EXPECT_EQ(lines[5], "file   : ZSIM-IO16 TEST V3.01");
  EXPECT_EQ(lines[6], "now    : ZSIM-IO16 TEST V3.01");
  EXPECT_EQ(lines[7], "result : Firmware write successful");
  EXPECT_EQ(lines[8], "target : " + Target(port));
}

// Standard error into a reader that leaves after the first progress line
// (`2>&1 | head -n 1`): the program died of SIGPIPE at its next line, in the
// middle of the blocks, with a log block without result. Now the run goes on
// to the end: the module holds the image, the log has the whole block, 0.
TEST(BrokenStreams, ReaderOfStandardErrorLeavesMidRun) {
  ProgramFolder folder;
  Simulator sim(ZENTOR_SIM_BINARY,
                {"--expect", "0:0=" + folder.File("image.bin"), "--ident-after", kFolderIdent});
  ASSERT_NE(sim.port(), 0);
  testing::LeavingReader reader;
  std::vector<std::string> argv{folder.program()};
  const auto arguments = FlashArguments("fw.zpk", sim.port());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  zentor::testing::ChildOptions options = ProgramOptions(folder.path());
  options.stderr_fd = reader.write_end();
  zentor::testing::ChildProcess run(argv, options);
  reader.CloseWriteEnd();
  EXPECT_EQ(reader.ReadLineAndLeave().rfind("zentor: connecting to 127.0.0.1:", 0), 0u);
  EXPECT_EQ(run.Wait(), 0);
  const std::string said = sim.Stop();
  EXPECT_NE(said.find("module 0:0 holds the image (450 bytes)"), std::string::npos) << said;
  ExpectSuccessBlock(folder.LogLines(), sim.port());
}

// Started with standard output and error closed (`1>&- 2>&-`): the log took
// descriptor 1 or 2, and the progress and the last line landed inside it.
// Now the block is the run's alone.
TEST(BrokenStreams, OutputAndErrorClosedAtStart) {
  ProgramFolder folder;
  Simulator sim(ZENTOR_SIM_BINARY,
                {"--expect", "0:0=" + folder.File("image.bin"), "--ident-after", kFolderIdent});
  ASSERT_NE(sim.port(), 0);
  std::vector<std::string> argv{folder.program()};
  const auto arguments = FlashArguments("fw.zpk", sim.port());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const RunResult run =
      zentor::testing::RunChild(testing::WithOutputsClosed(argv), ProgramOptions(folder.path()));
  EXPECT_EQ(run.exit_code, 0);
  const std::string said = sim.Stop();
  EXPECT_NE(said.find("module 0:0 holds the image (450 bytes)"), std::string::npos) << said;
  ExpectSuccessBlock(folder.LogLines(), sim.port());
}

// ---- A display that is named but gone ----

// A display named by DISPLAY that is not there (a cron job, a dead ssh
// session) used to abort every start with status 134. An unattended run goes
// on headless with its real code; with "/NOBOX" it does not even try the
// display.
TEST(Headless, StaleDisplayRunsUnattendedWithItsRealCode) {
  for (const bool no_box : {false, true}) {
    SCOPED_TRACE(no_box ? "/NOBOX" : "boxes");
    ProgramFolder folder;
    Simulator sim(ZENTOR_SIM_BINARY, {"--nak-block", "1"});
    ASSERT_NE(sim.port(), 0);
    std::vector<std::string> arguments = FlashArguments("fw.zpk", sim.port());
    if (no_box) arguments.insert(arguments.begin(), "/NOBOX");
    const RunResult run =
        RunProgram(folder.program(), arguments, folder.path(), -1, {"DISPLAY=unix:64999"});
    sim.Stop();
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_EQ(LastLine(run.err), "zentor: Firmware write failed (" + Target(sim.port()) +
                                     "): module 0:0 refused block 1 of 3 (answer 0x15)");
  }
}

TEST(Headless, HelpAndVersionSwitchesAnswerAndEnd) {
  ProgramFolder folder;
  struct Case {
    std::vector<std::string> arguments;
    std::string begins;
    std::string holds;
  };
  const std::string beside = folder.File("zentor.log");
  const Case cases[] = {
      {{"--version"}, "zentor 1.0.3.16\n", ""},
      // Before an unattended run, which then does not happen.
      {{"/ZPK", "fw.zpk", "/IP", "127.0.0.1", "/RACK", "0", "/POS", "0", "/AUTOMAT", "--version"},
       "zentor 1.0.3.16\n",
       ""},
      {{"--help"}, "Parameters:\nZPK ....... zpk file\n", "--version . the program's version"},
      // The help tells where the files go.
      {{"--help"}, "Parameters:", "  log       " + beside + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const RunResult run = RunProgram(folder.program(), c.arguments, folder.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind(c.begins, 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.holds), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(beside));
}

// ------------------------------------------------------- where the files go

// A system install in a scratch folder: usr/bin/zentor beside
// usr/share/zentor/firmware, which holds fw.zpk; a home folder home/.
class InstalledLayout {
 public:
  InstalledLayout() {
    for (const char* folder : {"usr/bin", "usr/share/zentor/firmware", "home"}) {
      fs::create_directories(dir_.path() / folder);
    }
    fs::copy_file(ZENTOR_BINARY, Path("usr/bin/zentor"));
    zentor::testing::WriteBytes(
        Path("usr/share/zentor/firmware/fw.zpk"),
        zentor::testing::MakeZpk(zentor::testing::PatternImage(64, 1), "SHARED", "V1.00"));
  }
  std::string Path(const std::string& relative) const { return (dir_.path() / relative).string(); }

  // Runs the installed program with HOME set to home/ and only the given XDG
  // variables ("NAME=" followed by a path relative to the scratch folder).
  RunResult Run(const std::vector<std::string>& arguments, const std::vector<std::string>& xdg,
                const std::string& cwd) const {
    std::vector<std::string> argv{Path("usr/bin/zentor")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    zentor::testing::ChildOptions options = ProgramOptions(cwd);
    options.env_drop.insert(options.env_drop.end(), {"HOME=", "XDG_"});
    options.env_set.push_back("HOME=" + Path("home"));
    for (const std::string& entry : xdg) {
      const size_t equals = entry.find('=');
      const std::string value = entry.substr(equals + 1);
      const bool absolute = !value.empty() && value.front() != '.';
      options.env_set.push_back(entry.substr(0, equals + 1) + (absolute ? Path(value) : value));
    }
    return zentor::testing::RunChild(std::move(argv), std::move(options));
  }

 private:
  TempDir dir_;
};

TEST(Places, InstalledProgramKeepsItsFilesInTheUsersFolders) {
  InstalledLayout install;
  Simulator sim(ZENTOR_SIM_BINARY, {"--bad-ident-crc"});
  ASSERT_NE(sim.port(), 0);
  TempDir elsewhere;
  struct Case {
    const char* name;
    std::vector<std::string> xdg;  // values relative to the scratch folder; "./x" stays relative
    const char* log;               // where the log must be
    const char* config;            // the folder of the settings file that --help names
  };
  const Case cases[] = {
      {"the XDG variables",
       {"XDG_STATE_HOME=state", "XDG_CONFIG_HOME=config"},
       "state/zentor/zentor.log",
       "config/zentor"},
      {"their fallbacks", {}, "home/.local/state/zentor/zentor.log", "home/.config/zentor"},
      {"relative values ignored",
       {"XDG_STATE_HOME=./state", "XDG_CONFIG_HOME=./config"},
       "home/.local/state/zentor/zentor.log",
       "home/.config/zentor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run =
        install.Run(FlashArguments("fw.zpk", sim.port()), c.xdg, elsewhere.path().string());
    EXPECT_EQ(run.exit_code, 2) << run.err;
    const auto lines = Lines(ReadText(install.Path(c.log)));
    ASSERT_EQ(lines.size(), 9u);
    // The bare name was found among the installed samples.
    EXPECT_EQ(lines[3], install.Path("usr/share/zentor/firmware/fw.zpk"));
    // The folder made for the log is the user's alone.
    const fs::perms mode = fs::status(fs::path(install.Path(c.log)).parent_path()).permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_all);

    const RunResult help = install.Run({"--help"}, c.xdg, elsewhere.path().string());
    EXPECT_NE(help.out.find("settings  " + install.Path(c.config) + "/zentor.ini\n"),
              std::string::npos)
        << help.out;
    fs::remove_all(install.Path("state"));
    fs::remove_all(install.Path("home/.local"));
  }
  EXPECT_FALSE(fs::exists(install.Path("usr/bin/zentor.log")));

  // A user's own firmware folder comes before the installed one.
  fs::create_directories(install.Path("data/zentor/firmware"));
  fs::copy_file(install.Path("usr/share/zentor/firmware/fw.zpk"),
                install.Path("data/zentor/firmware/fw.zpk"));
  const RunResult mine = install.Run(FlashArguments("fw.zpk", sim.port()), {"XDG_DATA_HOME=data"},
                                     elsewhere.path().string());
  EXPECT_EQ(mine.exit_code, 2) << mine.err;
  const auto lines = Lines(ReadText(install.Path("home/.local/state/zentor/zentor.log")));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], install.Path("data/zentor/firmware/fw.zpk"));
}

TEST(Places, MarkerFileMakesAnInstalledProgramPortable) {
  InstalledLayout install;
  zentor::testing::WriteBytes(install.Path("usr/bin/zentor.portable"), {});
  TempDir elsewhere;
  const RunResult run =
      install.Run({"/ZPK", "fw.zpk", "/IP", "127.0.0.1", "/RACK", "0", "/POS", "0", "/AUTOMAT"},
                  {"XDG_STATE_HOME=state"}, elsewhere.path().string());
  // Portable, the program looks for the file beside itself and in its
  // firmware/ folder only, and logs beside itself.
  EXPECT_EQ(run.exit_code, 1);
  const auto lines = Lines(ReadText(install.Path("usr/bin/zentor.log")));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "File not exists.");
  EXPECT_FALSE(fs::exists(install.Path("state")));
}

// Started where it was built, the program is portable and its firmware list
// shows the committed sample files, which the build puts beside it.
TEST(Places, BuiltProgramListsTheSampleFirmware) {
  const DataPlaces places = FindDataPlaces(ZENTOR_BINARY, SystemPlaces());
  EXPECT_EQ(places.kind, PlacesKind::kPortable);
  std::vector<std::string> folders;
  for (const fs::path& folder : places.firmware_folders) folders.push_back(folder.string());
  const std::vector<std::string> list = FirmwareList(folders);
  for (const char* sample : {"sample-ai8.zpk", "sample-io16.zpk"}) {
    EXPECT_NE(std::find(list.begin(), list.end(), sample), list.end()) << sample;
  }
}

TEST(VersionRecordOfTheProgram, ReadFromTheBuiltFile) {
  EXPECT_EQ(GetVersionText(ZENTOR_BINARY, true, true), "1.0.3.16");
  EXPECT_EQ(GetVersionText(ZENTOR_BINARY, false, true), "1.0");
  EXPECT_EQ(GetVersionText(ZENTOR_BINARY, true, false), "1.0.3.16");
  const auto record = ReadVersionRecord(ZENTOR_BINARY);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->file_description, "Tool for write new firmware");
  EXPECT_EQ(record->internal_name, "Zentor.exe");
  EXPECT_EQ(record->original_filename, "Zentor.exe");
  EXPECT_EQ(record->file_version_text, "1.0.3.16");
  // The other programs carry their own records; this test program none.
  const auto sim_record = ReadVersionRecord(ZENTOR_SIM_BINARY);
  ASSERT_TRUE(sim_record);
  EXPECT_EQ(sim_record->internal_name, "zentor-sim");
  EXPECT_EQ(sim_record->file_version_text, "1.0.3.16");
  EXPECT_EQ(GetVersionText(ProgramPath().string(), true, true), "");
}

}  // namespace
}  // namespace zentor
