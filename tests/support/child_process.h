#pragma once

// A program started by a test as a child process: its standard output and
// error on pipes, read while it runs, its exit status collected at the end.

#include <sys/types.h>

#include <regex>
#include <string>
#include <vector>

struct rusage;

namespace zentor::testing {

// How long a test waits for a line from a child before it gives up.
inline constexpr int kChildLineWaitMs = 10000;

struct ChildOptions {
  // "NAME=value" entries; each replaces an inherited entry of that name.
  std::vector<std::string> env_set;
  // Inherited entries that begin with one of these texts are left out.
  std::vector<std::string> env_drop;
  // Working folder of the child; empty keeps the test's own.
  std::string cwd;
  // When 0 or more, the child's standard error is this descriptor and is not
  // captured.
  int stderr_fd = -1;
  // Standard error goes into the standard output pipe (2>&1).
  bool stderr_to_stdout = false;
};

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments; standard input is /dev/null.
  explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
  // A child still running is sent SIGTERM, and SIGKILL when it does not end.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 || exited_; }

  // The next line of standard output without its line end, or "" when no
  // whole line comes within the time or the output has ended.
  std::string ReadLine(int timeout_ms = kChildLineWaitMs);
  // Reads lines until one contains a match of pattern; returns its first
  // group (the whole match when there is none), or "" when none comes in time.
  std::string WaitForLine(const std::regex& pattern, int timeout_ms = kChildLineWaitMs);

  void Signal(int signal_number);
  // Waits for the end, reading the rest of the output. Returns the exit
  // status, 128 + the signal number when a signal ended it, -1 when it never
  // started. usage, when given, receives the resources the child used.
  int Wait(rusage* usage = nullptr);
  // SIGTERM, then Wait().
  int Stop();

  // Everything read so far; after Wait() the whole output.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is there on the open pipes, waiting at most timeout_ms (-1:
  // no limit). False when nothing came in time or no pipe is open.
  bool Pump(int timeout_ms);

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  size_t line_at_ = 0;  // start of the first line ReadLine has not returned
};

struct ChildResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end and returns its exit status and output.
ChildResult RunChild(std::vector<std::string> argv, ChildOptions options = {});

}  // namespace zentor::testing
