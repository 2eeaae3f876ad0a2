#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace zentor::testing {
namespace {

constexpr int kStopWaitMs = 10000;
constexpr size_t kReadChunk = 4096;

using SteadyClock = std::chrono::steady_clock;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool keep = true;
    for (const std::string& prefix : options.env_drop) keep = keep && !StartsWith(text, prefix);
    for (const std::string& set : options.env_set) {
      keep = keep && !StartsWith(text, set.substr(0, set.find('=') + 1));
    }
    if (keep) env.push_back(text);
  }
  env.insert(env.end(), options.env_set.begin(), options.env_set.end());
  return env;
}

int RemainingMs(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
  if (argv.empty()) return;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  const bool capture_err = options.stderr_fd < 0 && !options.stderr_to_stdout;
  // Close-on-exec, so that a second child does not hold the first one's pipes.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (capture_err && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (options.stderr_to_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  } else if (options.stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  }
  std::vector<std::string> env = ChildEnvironment(options);
  auto argp = Pointers(argv);
  auto envp = Pointers(env);
  // The child starts with SIGPIPE as a shell leaves it (the default action),
  // even where the test itself was started with it ignored: a test of what a
  // closed pipe does to a program must not depend on how ctest was started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, argp.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  if (capture_err) {
    ::close(err_pipe[1]);
    err_fd_ = err_pipe[0];
  }
  if (pid_ <= 0) {
    CloseFd(out_fd_);
    CloseFd(err_fd_);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (Pump(RemainingMs(deadline))) {
    }
    // Still holding its pipes open after the time: it is not ending by itself.
    if (out_fd_ >= 0 || err_fd_ >= 0) ::kill(pid_, SIGKILL);
    Wait();
  }
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

bool ChildProcess::Pump(int timeout_ms) {
  pollfd fds[2];
  nfds_t count = 0;
  for (const int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (count == 0) return false;
  int ready = 0;
  do {
    ready = ::poll(fds, count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    const bool is_out = fds[i].fd == out_fd_;
    char chunk[kReadChunk];
    const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      (is_out ? out_ : err_).append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      CloseFd(is_out ? out_fd_ : err_fd_);
    }
  }
  return true;
}

std::string ChildProcess::ReadLine(int timeout_ms) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t end = out_.find('\n', line_at_);
    if (end != std::string::npos) {
      std::string line = out_.substr(line_at_, end - line_at_);
      line_at_ = end + 1;
      return line;
    }
    if (out_fd_ < 0) return "";
    const int left = RemainingMs(deadline);
    if (left == 0 || !Pump(left)) return "";
  }
}

std::string ChildProcess::WaitForLine(const std::regex& pattern, int timeout_ms) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t before = line_at_;
    const std::string line = ReadLine(RemainingMs(deadline));
    if (line.empty() && line_at_ == before) return "";
    std::smatch match;
    if (std::regex_search(line, match, pattern))
      return match.size() > 1 ? match[1].str() : match[0].str();
  }
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int ChildProcess::Wait(rusage* usage) {
  if (pid_ <= 0) return exited_ ? status_ : -1;
  while (Pump(-1)) {
  }
  int status = 0;
  pid_t done = -1;
  do {
    done = ::wait4(pid_, &status, 0, usage);
  } while (done < 0 && errno == EINTR);
  pid_ = -1;
  exited_ = true;
  if (done < 0) {
    status_ = -1;
  } else if (WIFEXITED(status)) {
    status_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    status_ = 128 + WTERMSIG(status);
  }
  return status_;
}

int ChildProcess::Stop() {
  Signal(SIGTERM);
  return Wait();
}

ChildResult RunChild(std::vector<std::string> argv, ChildOptions options) {
  ChildProcess child(std::move(argv), std::move(options));
  ChildResult result;
  result.exit_code = child.Wait();
  result.out = child.out();
  result.err = child.err();
  return result;
}

}  // namespace zentor::testing
