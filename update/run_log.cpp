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

// One run's block: every line goes to the journal at once and is kept for
// the log, which takes the block whole when the run ends.
class LogBlock final : public LogSink {
 public:
  LogBlock(LogFile& log, std::unique_ptr<LogJournal> journal)
      : log_(log), journal_(std::move(journal)) {}
  ~LogBlock() override {
    log_.AppendBlock(text_);
    // Only now: until the block is in the log its journal keeps it.
    journal_.reset();
  }
  LogBlock(const LogBlock&) = delete;
  LogBlock& operator=(const LogBlock&) = delete;

  void WriteLine(std::string_view line) override {
    std::string text(line);
    text += '\n';
    if (!journal_->Add(text)) {
      std::lock_guard<std::mutex> lock(log_.mutex_);
      log_.write_failed_ = true;
      log_.Warn("the log's journal for " + log_.path_ + " cannot be written");
    }
    text_ += text;
  }
  void Flush() override {}

 private:
  LogFile& log_;
  std::unique_ptr<LogJournal> journal_;
  std::string text_;
};

void LogFile::SetStore(LogStore* store) {
  std::lock_guard<std::mutex> lock(mutex_);
  store_ = store;
}

std::unique_ptr<LogSink> LogFile::OpenBlock() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (store_ == nullptr || file_ == nullptr) return nullptr;
  std::unique_ptr<LogJournal> journal = store_->StartJournal(path_);
  if (!journal) return nullptr;
  return std::make_unique<LogBlock>(*this, std::move(journal));
}

void LogFile::AppendBlock(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr || text.empty()) return;
  const std::string error = store_->AppendWhole(path_, text);
  if (!error.empty()) {
    write_failed_ = true;
    Warn("the log " + path_ + " cannot be written: " + error);
  }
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
  if (store_ != nullptr) store_->RecoverAbandoned(path_, kKilledRunLine);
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
