#pragma once

// A pipe for a child's standard error whose reader goes away, as `| head -n
// 1` does: it reads the child's first line and then closes its end, so that
// every later write of the child meets a pipe without a reader.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zentor::testing {

class LeavingReader {
 public:
  // Close-on-exec: the child gets the write end as its standard error only,
  // never a reader of its own.
  LeavingReader() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~LeavingReader() {
    CloseWriteEnd();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  LeavingReader(const LeavingReader&) = delete;
  LeavingReader& operator=(const LeavingReader&) = delete;

  // The end to hand to the child (ChildOptions::stderr_fd).
  int write_end() const { return fds_[1]; }
  // After the child started: the test keeps no writer of its own.
  void CloseWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Reads up to the first line end (or the end of the output) and leaves.
  std::string ReadLineAndLeave() {
    std::string line;
    char c = 0;
    while (fds_[0] >= 0 && ::read(fds_[0], &c, 1) == 1 && c != '\n') line += c;
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
    return line;
  }

 private:
  int fds_[2] = {-1, -1};
};

// The argument list that runs argv with its standard output and error
// closed, as a shell's `1>&- 2>&-` does.
inline std::vector<std::string> WithOutputsClosed(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&- 2>&-"});
  return argv;
}

}  // namespace zentor::testing
