// Unattended runs of the real program against the real simulator, as
// processes on 127.0.0.1: exit codes 0 to 4 with their log blocks, a second
// run appending a second block, the headless rules and the version record of
// the built program. Each test runs a copy of the program from its own folder,
// since the log and the settings file lie beside the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "shell/version_info.h"
#include "tests/shell/zpk_fixture.h"

extern char** environ;

namespace zentor {
namespace {

namespace fs = std::filesystem;

constexpr char kStars[] = "********************************************************";
constexpr char kCaption[] = "Zentor {ver. 1.0.3.16}";
constexpr int kReadyTimeoutMs = 10000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "shell_process_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// The environment of a child: no display, the C locale, no trace output.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    for (const char* drop :
         {"DISPLAY=", "WAYLAND_DISPLAY=", "LANG=", "LC_", "ZENTOR_TRACE=", "QT_QPA_PLATFORM="}) {
      if (entry.rfind(drop, 0) == 0) goto skip;
    }
    env.push_back(entry);
  skip:;
  }
  env.push_back("LC_ALL=C");
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with the given arguments in cwd; standard output and
// error go to files (or error to stderr_fd when one is given).
RunResult RunProgram(const std::string& program, std::vector<std::string> arguments,
                     const std::string& cwd, int stderr_fd = -1) {
  TempDir streams;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = ChildEnvironment();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, streams.File("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, streams.File("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  auto argp = Pointers(argv);
  auto envp = Pointers(env);
  RunResult result;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(streams.File("out"));
  result.err = ReadFile(streams.File("err"));
  return result;
}

// zentor-sim on 127.0.0.1 with an ephemeral port, started and stopped by the test.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> options) {
    std::vector<std::string> argv{ZENTOR_SIM_BINARY, "--address", "127.0.0.1", "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    auto argp = Pointers(argv);
    if (posix_spawn(&pid_, ZENTOR_SIM_BINARY, &actions, nullptr, argp.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    out_ = out_pipe[0];
    // Wait for the ready line, never for a fixed time.
    const std::regex ready("zentor-sim ready on 127\\.0\\.0\\.1:([0-9]+)");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(100)) break;
      std::smatch match;
      if (std::regex_search(output_, match, ready)) port_ = std::stoi(match[1]);
    }
  }
  ~Simulator() { Stop(); }

  int port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }

  // Stops the simulator and returns all it printed.
  const std::string& Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      while (ReadSome(1000)) {
      }
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
    return output_;
  }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd entry{out_, POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string output_;
};

// A folder holding a copy of the program and a firmware file of a known image.
class ProgramFolder {
 public:
  ProgramFolder() {
    program_ = dir_.File("zentor");
    fs::copy_file(ZENTOR_BINARY, program_);
    fs::permissions(program_, fs::perms::owner_all);
    image_ = zentor::testing::PatternImage(450, 3);
    zentor::testing::WriteBytes(dir_.File("fw.zpk"),
                                zentor::testing::MakeZpk(image_, "PROC TEST", "V3.01"));
    zentor::testing::WriteBytes(dir_.File("image.bin"), image_);
  }
  const std::string& program() const { return program_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string path() const { return dir_.path(); }
  std::vector<std::string> LogLines() const { return Lines(ReadFile(dir_.File("zentor.log"))); }

  RunResult Flash(int port, const std::string& zpk = "fw.zpk", int stderr_fd = -1) const {
    return RunProgram(program_,
                      {"/ZPK", zpk, "/IP", "127.0.0.1", "/PORT", std::to_string(port), "/RACK", "0",
                       "/POS", "0", "/AUTOMAT"},
                      dir_.path(), stderr_fd);
  }

 private:
  TempDir dir_;
  std::string program_;
  std::vector<uint8_t> image_;
};

// A loopback port on which nothing listens.
int UnusedPort() {
  PosixDatagramSocket probe;
  if (probe.Open() != 0 || probe.Bind("127.0.0.1", 0) != 0) return 0;
  return probe.LocalPort();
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
  Simulator sim({"--expect", "0:0=" + folder.File("image.bin")});
  ASSERT_NE(sim.port(), 0);
  const RunResult run = folder.Flash(sim.port());
  const std::string said = sim.Stop();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(said.find("module 0:0 holds the image (450 bytes)"), std::string::npos) << said;

  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 7u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "fw.zpk");
  EXPECT_EQ(lines[4], "module : ZSIM-IO16 V1.00 ");
  EXPECT_EQ(lines[5], "file   : PROC TEST V3.01");
  EXPECT_EQ(lines[6], "result : Firmware write successful");
  // An unattended run never writes the settings file.
  EXPECT_FALSE(fs::exists(folder.File("zentor.ini")));
}

TEST(Unattended, FileMissing) {
  ProgramFolder folder;
  Simulator sim({});
  const RunResult run = folder.Flash(sim.port(), "none.zpk");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "File not exists.\n");
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 4u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "File not exists.");
}

TEST(Unattended, CpmNotReady) {
  ProgramFolder folder;
  Simulator sim({"--bad-ident-crc"});
  ASSERT_NE(sim.port(), 0);
  // Run from another folder: the bare name is found beside the program.
  TempDir elsewhere;
  const RunResult run = RunProgram(folder.program(),
                                   {"/ZPK", "fw.zpk", "/IP", "127.0.0.1", "/PORT", sim.PortText(),
                                    "/RACK", "0", "/POS", "0", "/AUTOMAT"},
                                   elsewhere.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "PLC connected, but not init. Close all connections with PLC.\n");
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 5u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], folder.File("fw.zpk"));
  EXPECT_EQ(lines[4], "PLC connected, but not init. Close all connections with PLC.");
}

TEST(Unattended, CpmNotReachable) {
  ProgramFolder folder;
  const int port = UnusedPort();
  ASSERT_NE(port, 0);
  const RunResult run = folder.Flash(port);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.err, "PLC not connected. Check IP adress.\n");
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 5u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "fw.zpk");
  EXPECT_EQ(lines[4], "PLC not connected. Check IP adress.");
}

TEST(Unattended, WriteFailed) {
  ProgramFolder folder;
  Simulator sim({"--nak-block", "2"});
  ASSERT_NE(sim.port(), 0);
  const RunResult run = folder.Flash(sim.port());
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.err, "");
  const auto lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 7u);
  ExpectHeader(lines, 0);
  EXPECT_EQ(lines[3], "fw.zpk");
  EXPECT_EQ(lines[4], "module : ZSIM-IO16 V1.00 ");
  EXPECT_EQ(lines[5], "file   : PROC TEST V3.01");
  EXPECT_EQ(lines[6], "result : Firmware write failed");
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
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "older content");
  ExpectHeader(lines, 1);
  EXPECT_EQ(lines[4], "File not exists.");
  ExpectHeader(lines, 5);
  EXPECT_EQ(lines[8], "File not exists.");
}

TEST(Unattended, ProgressLineOnlyOnATerminal) {
  ProgramFolder folder;
  Simulator sim({});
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
  EXPECT_NE(shown.find("\rblock 1 of 3   33%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("block 3 of 3  100%  time left 0:00"), std::string::npos) << shown;
  EXPECT_EQ(shown.back(), '\n');
}

TEST(Headless, InteractiveStartExitsWithFive) {
  ProgramFolder folder;
  const RunResult run = RunProgram(folder.program(), {"/ZPK", "fw.zpk"}, folder.path());
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(folder.File("zentor.log")));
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
  EXPECT_EQ(both.err, "File not exists.\n");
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
  EXPECT_EQ(GetVersionText(ZENTOR_SIM_BINARY, true, true), "");
}

}  // namespace
}  // namespace zentor
