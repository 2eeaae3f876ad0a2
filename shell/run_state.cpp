#include "shell/run_state.h"

#include <cstdarg>

namespace zentor {

bool LogStream::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void LogStream::Write(const char* format, ...) {
  if (file_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
}

void LogStream::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void LogStream::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

RunState& TheRunState() {
  static RunState state;
  return state;
}

}  // namespace zentor
