#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zentor {

// Exit codes of a FLASH run.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultFileMissing = 1;
inline constexpr int32_t kResultCpmNotReady = 2;
inline constexpr int32_t kResultCpmNotReachable = 3;
inline constexpr int32_t kResultWriteFailed = 4;
inline constexpr int32_t kResultNoDisplay = 5;

// The log stream: appended text lines, every write skipped while it is not
// open, write errors ignored.
class LogStream {
 public:
  LogStream() = default;
  ~LogStream() { Close(); }
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Opens the file for appending (created when missing); false leaves the
  // stream closed.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends one printf-formatted piece; callers include the line feed.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Flush();
  void Close();

 private:
  std::FILE* file_ = nullptr;
};

// The values one run shares with the whole program.
struct RunState {
  bool AutomatMode = false;
  LogStream LogFile;
  int32_t ResultCode = kResultOk;
};

// The program's one run state.
RunState& TheRunState();

}  // namespace zentor
