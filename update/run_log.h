#pragma once

// The log a FLASH run writes its block of lines to. The program's main owns
// the one log file and hands it to every run; tests hand in their own.

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log_store.h"

namespace zentor {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Appends one line; the line end is added here.
  virtual void WriteLine(std::string_view line) = 0;
  virtual void Flush() = 0;
  // A sink for one run's whole block, which joins this log in one piece when
  // it is destroyed; none when this log takes lines one by one.
  virtual std::unique_ptr<LogSink> OpenBlock() { return nullptr; }
};

// The text as one log line can hold it: every control character (a line
// end, a tab, an escape) is written as \xNN, so that a value such as a file
// name or a module's identification can never end a line early or make one
// of its own, such as a forged result line.
std::string LogSafeText(std::string_view text);

// The log file beside the program: opened for appending (created when
// missing), every write skipped while it is not open, so a log that cannot
// be written never changes a run. Only a regular file is opened: a pipe, a
// device or a folder counts as a log that cannot be opened, since opening a
// pipe would wait for a reader for ever. Lines from several threads stay
// whole. Every line is flushed as it is written, so a run that is killed
// keeps the lines it wrote.
//
// With a store (SetStore), each run's block goes through a journal of its
// own (OpenBlock) and joins the log whole at the run's end, so the blocks of
// runs that go at the same time, in any program, never mix; opening the log
// first adds the blocks of runs that were killed (their lines so far and
// kKilledRunLine).
class LogFile final : public LogSink {
 public:
  // Told once, in a line for a user, that the log cannot be opened or that a
  // write to it failed; the runs go on.
  using Warning = std::function<void(const std::string&)>;

  LogFile() = default;
  ~LogFile() override { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void SetWarning(Warning warning);
  // Set before Open; none: lines go to the log one by one, as they come.
  void SetStore(LogStore* store);
  // False leaves the log closed (and warns).
  bool Open(const std::string& path);
  bool IsOpen() const;
  // Whether a line, a flush or the closing failed since the log was opened:
  // lines of a run are missing there.
  bool WriteFailed() const;
  void Close();

  void WriteLine(std::string_view line) override;
  void Flush() override;
  std::unique_ptr<LogSink> OpenBlock() override;

 private:
  friend class LogBlock;
  void Warn(const std::string& what);
  // A block's end: its text appended whole (and a warning when it cannot be).
  void AppendBlock(const std::string& text);

  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
  Warning warning_;
  bool warned_ = false;
  bool write_failed_ = false;
  LogStore* store_ = nullptr;
};

// The line that ends a block whose run was killed before its result, when a
// later start adds the block to the log from its journal.
inline constexpr char kKilledRunLine[] =
    "ended : the run was stopped from outside before its result; its lines so far are above";

}  // namespace zentor
