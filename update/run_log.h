#pragma once

// The log a FLASH run writes its block of lines to. The program's main owns
// the one log file and hands it to every run; tests hand in their own.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace zentor {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Appends one line; the line end is added here.
  virtual void WriteLine(std::string_view line) = 0;
  virtual void Flush() = 0;
};

// The log file beside the program: opened for appending (created when
// missing), every write skipped while it is not open, write errors ignored,
// so a log that cannot be written never changes a run. Lines from several
// threads stay whole.
class LogFile final : public LogSink {
 public:
  LogFile() = default;
  ~LogFile() override { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // False leaves the log closed.
  bool Open(const std::string& path);
  bool IsOpen() const;
  void Close();

  void WriteLine(std::string_view line) override;
  void Flush() override;

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace zentor
