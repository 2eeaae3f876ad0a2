#include "update/run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/trace.h"

namespace zentor {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

}  // namespace

std::string LogSafeText(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
      safe += escaped;
    } else {
      safe += c;
    }
  }
  return safe;
}

void LogFile::SetWarning(Warning warning) {
  std::lock_guard<std::mutex> lock(mutex_);
  warning_ = std::move(warning);
}

void LogFile::Warn(const std::string& what) {
  TraceF("{QXR} [ERR] Log %s", what.c_str());
  if (warned_ || !warning_) return;
  warned_ = true;
  warning_(what + "; the runs go on without it");
}

bool LogFile::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  path_ = path;
  write_failed_ = false;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    Warn("the log " + path + " is not a regular file");
    return false;
  }
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) {
    const int error = errno;
    Warn("the log " + path + " cannot be written: " + std::strerror(error));
    return false;
  }
  return true;
}

bool LogFile::WriteFailed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_failed_;
}

bool LogFile::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

void LogFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) {
    if (std::fclose(file_) != 0) {
      write_failed_ = true;
      Warn("the log " + path_ + " cannot be written");
    }
    file_ = nullptr;
  }
}

void LogFile::WriteLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  // Flushed at once, so a run that is killed keeps every line it wrote.
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                       std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
  if (!written) {
    write_failed_ = true;
    Warn("the log " + path_ + " cannot be written");
  }
}

void LogFile::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  if (std::fflush(file_) != 0) {
    const int error = errno;
    write_failed_ = true;
    Warn("the log " + path_ + " cannot be written: " + std::strerror(error));
  }
}

}  // namespace zentor
