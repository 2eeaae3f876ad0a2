#pragma once

// A program a benchmark starts: standard input /dev/null, standard output
// inherited or on a pipe read line by line, its end collected together with
// the resources it used.

#include <sys/types.h>

#include <regex>
#include <string>
#include <vector>

struct rusage;

namespace zentor::bench {

struct BenchChildOptions {
  // Inherited environment entries that begin with one of these texts are left out.
  std::vector<std::string> env_drop;
  // Working folder of the child; empty keeps the benchmark's own.
  std::string cwd;
  // Standard output on a pipe for WaitForLine; otherwise inherited.
  bool capture_output = false;
  // Standard output (unless captured) and standard error to /dev/null.
  bool quiet = false;
};

class BenchChild {
 public:
  // Starts argv[0] (a path) with the arguments.
  BenchChild(std::vector<std::string> argv, BenchChildOptions options);
  // A child still running is sent SIGTERM and waited for.
  ~BenchChild();
  BenchChild(const BenchChild&) = delete;
  BenchChild& operator=(const BenchChild&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads captured lines until one matches pattern and returns its first
  // group; "" when none comes within timeout_ms or the output ends.
  std::string WaitForLine(const std::regex& pattern, int timeout_ms);

  // Waits for the end. Returns the exit status, 128 + the signal number when a
  // signal ended it, -1 when it never started. usage, when given, receives the
  // resources the child used.
  int Wait(rusage* usage = nullptr);
  // SIGTERM, then Wait().
  int Stop();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

}  // namespace zentor::bench
