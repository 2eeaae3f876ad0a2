#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/sim/sim_test_util.h"

extern char** environ;

namespace zentor::sim {
namespace {

using testing::AnswerData;
using testing::Bytes;
using testing::Datagram;
using testing::LongRequest;
using testing::WriteBlock;

// zentor-sim as a child process with its standard output and error on pipes.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), ZENTOR_SIM_PATH);
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  // Next line of standard output, or "" when none comes within the time.
  std::string ReadLine(int timeout_ms = 10000) {
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, timeout_ms) != 1) return "";
      char chunk[256];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return "";
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }
  std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
  }
  std::string Stdout() { return buffered_ + ReadAll(out_); }
  std::string Stderr() { return ReadAll(err_); }
  // Exit status after the process ends on its own (or -1).
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Signal(int signal_number) { kill(pid_, signal_number); }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buffered_;
};

class UdpClient {
 public:
  explicit UdpClient(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ~UdpClient() { close(fd_); }
  Bytes Exchange(const Bytes& datagram) {
    send(fd_, datagram.data(), datagram.size(), 0);
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, 5000) != 1) return {};
    Bytes buffer(2048);
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buffer;
  }

 private:
  int fd_;
};

std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("zentor_sim_" + std::to_string(getpid()) + "_" + name);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(SimProcess, ServesAFlashAndReportsTheImage) {
  Bytes image(450);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  Bytes other = image;
  other[300] ^= 0xFF;
  const auto image_path = TempPath("image.bin");
  const auto other_path = TempPath("other.bin");
  const auto dump_path = TempPath("dump.bin");
  WriteFile(image_path, image);
  WriteFile(other_path, other);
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
  const std::string text = sim.Stdout();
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
    EXPECT_NE(sim.Stderr().find("zentor-sim: "), std::string::npos) << args[0];
  }
}

TEST(SimProcess, UnreadableImageFailsBeforeListening) {
  SimProcess sim({"--port", "0", "--expect", "0:0=" + TempPath("missing.bin").string()});
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_EQ(sim.Stdout(), "");
}

}  // namespace
}  // namespace zentor::sim
