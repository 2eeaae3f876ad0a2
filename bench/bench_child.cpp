#include "bench/bench_child.h"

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

namespace zentor::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kReadChunkBytes = 4096;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> Environment(const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool keep = true;
    for (const std::string& prefix : drop)
      keep = keep && text.compare(0, prefix.size(), prefix) != 0;
    if (keep) env.push_back(text);
  }
  return env;
}

}  // namespace

BenchChild::BenchChild(std::vector<std::string> argv, BenchChildOptions options) {
  if (argv.empty()) return;
  int out_pipe[2] = {-1, -1};
  if (options.capture_output && ::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (options.quiet) {
    if (!options.capture_output) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> env = Environment(options.env_drop);
  auto argp = Pointers(argv);
  auto envp = Pointers(env);
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (options.capture_output) {
    ::close(out_pipe[1]);
    out_fd_ = out_pipe[0];
    if (pid_ <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
  }
}

BenchChild::~BenchChild() {
  if (pid_ > 0) Stop();
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::string BenchChild::WaitForLine(const std::regex& pattern, int timeout_ms) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      std::smatch match;
      if (std::regex_search(line, match, pattern)) {
        return match.size() > 1 ? match[1].str() : match[0].str();
      }
    }
    if (out_fd_ < 0) return "";
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return "";
    pollfd fd{out_fd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char chunk[kReadChunkBytes];
    const ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
    if (got > 0) {
      pending_.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
  }
}

int BenchChild::Wait(rusage* usage) {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t done = -1;
  do {
    done = ::wait4(pid_, &status, 0, usage);
  } while (done < 0 && errno == EINTR);
  pid_ = -1;
  if (done < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int BenchChild::Stop() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  return Wait();
}

}  // namespace zentor::bench
