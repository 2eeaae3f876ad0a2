// zentor-sim --serial and zentor-tool probe as processes, over a pseudo-terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zentor {
namespace {

// A child process with standard output and error on pipes.
class Child {
 public:
  Child(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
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
    std::vector<std::string> env_text = std::move(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output, or "" when none comes in time.
  std::string ReadLine(int timeout_ms = 10000) {
    for (;;) {
      const size_t end = out_text_.find('\n');
      if (end != std::string::npos) {
        std::string line = out_text_.substr(0, end);
        out_text_.erase(0, end + 1);
        return line;
      }
      pollfd entry{out_, POLLIN, 0};
      if (poll(&entry, 1, timeout_ms) != 1) return "";
      char chunk[512];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return "";
      out_text_.append(chunk, static_cast<size_t>(got));
    }
  }
  // Waits for the end; returns the exit status (-1 when killed) and the output.
  int Wait(std::string* out = nullptr, std::string* err = nullptr) {
    const std::string rest_out = ReadAll(out_);
    const std::string rest_err = ReadAll(err_);
    if (out != nullptr) *out = out_text_ + rest_out;
    if (err != nullptr) *err = rest_err;
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
};

constexpr std::string_view kReadyPrefix = "zentor-sim serial on ";

// Starts the simulator on a pseudo-terminal and returns the path it prints.
std::string StartSerialSim(Child& sim) {
  const std::string line = sim.ReadLine();
  if (line.rfind(kReadyPrefix, 0) != 0) return "";
  return line.substr(kReadyPrefix.size());
}

TEST(SerialProcess, ProbeReadsTheCpmOverTheSerialLine) {
  struct Case {
    std::vector<std::string> sim_faults;
  };
  // Plain answers, and answers in two pieces with a pause between them.
  const Case cases[] = {{{}}, {{"--serial-split", "160", "--serial-split-at", "5"}}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {ZENTOR_SIM_PATH, "--serial", "--station", "5", "--cpu", "C"};
    args.insert(args.end(), c.sim_faults.begin(), c.sim_faults.end());
    Child sim(args);
    const std::string path = StartSerialSim(sim);
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    Child probe({ZENTOR_TOOL_PATH, "probe", "COM1", "9600", "61682", "5"}, {"ZENTOR_COM1=" + path});
    std::string out;
    std::string err;
    EXPECT_EQ(probe.Wait(&out, &err), 0) << err;
    EXPECT_NE(out.find("CPU type         : C"), std::string::npos) << out;
    EXPECT_NE(out.find("config block     : valid"), std::string::npos) << out;
  }
}

TEST(SerialProcess, ProbeOfAStationThatIsNotThereFails) {
  Child sim({ZENTOR_SIM_PATH, "--serial", "--station", "5", "--serial-bad-check"});
  const std::string path = StartSerialSim(sim);
  ASSERT_FALSE(path.empty());
  Child probe({ZENTOR_TOOL_PATH, "probe", "COM1", "115200", "61682", "5"}, {"ZENTOR_COM1=" + path});
  std::string err;
  EXPECT_NE(probe.Wait(nullptr, &err), 0);
  EXPECT_NE(err.find("ConnectPlc failed"), std::string::npos) << err;
}

TEST(SerialProcess, HelpDocumentsTheSerialOptionsAndStrayOnesAreRefused) {
  Child help({ZENTOR_SIM_PATH, "--help"});
  std::string out;
  EXPECT_EQ(help.Wait(&out), 0);
  for (const char* option : {"--serial ", "--serial-split MS", "--serial-split-at N",
                             "--serial-slow MS", "--serial-bad-check", "zentor-sim serial on"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
  const std::vector<std::vector<std::string>> bad = {
      {ZENTOR_SIM_PATH, "--serial-split", "40"},
      {ZENTOR_SIM_PATH, "--serial-bad-check"},
      {ZENTOR_SIM_PATH, "--serial", "--serial-slow", "x"},
      {ZENTOR_SIM_PATH, "--serial=1"},
  };
  for (const auto& args : bad) {
    Child sim(args);
    std::string err;
    EXPECT_EQ(sim.Wait(nullptr, &err), 2) << args[1];
    EXPECT_NE(err.find("zentor-sim: "), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace zentor
