#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/log_store.h"

namespace zentor {
namespace {

constexpr mode_t kFileMode = 0644;
constexpr char kJournalInfix[] = ".journal-";

std::string ErrorText(int error) { return std::strerror(error); }

// Writes all of text, taking up short writes and interrupted calls.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool LockFile(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

class FileJournal final : public LogJournal {
 public:
  FileJournal(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileJournal() override {
    // Removed while still held, so no other process takes it for one whose
    // writer has gone.
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  FileJournal(const FileJournal&) = delete;
  FileJournal& operator=(const FileJournal&) = delete;

  bool Add(std::string_view text) override { return WriteAll(fd_, text); }

 private:
  int fd_;
  std::string path_;
};

class FileLogStore final : public LogStore {
 public:
  std::unique_ptr<LogJournal> StartJournal(const std::string& log_path) override {
    const std::string path = log_path + kJournalInfix + std::to_string(::getpid()) + "-" +
                             std::to_string(next_.fetch_add(1));
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) return nullptr;
    if (!LockFile(fd, LOCK_EX | LOCK_NB)) {
      ::unlink(path.c_str());
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<FileJournal>(fd, path);
  }

  std::string AppendWhole(const std::string& log_path, std::string_view text) override {
    // The log itself may be a link the user made, as the log file allows.
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) return ErrorText(errno);
    std::string error;
    if (!LockFile(fd, LOCK_EX)) {
      error = ErrorText(errno);
    } else if (!WriteAll(fd, text)) {
      error = ErrorText(errno);
    }
    // Closing lets the lock go.
    if (::close(fd) != 0 && error.empty()) error = ErrorText(errno);
    return error;
  }

  size_t RecoverAbandoned(const std::string& log_path, std::string_view closing_line) override {
    const std::filesystem::path log(log_path);
    const std::string prefix = log.filename().string() + kJournalInfix;
    std::error_code ec;
    std::filesystem::directory_iterator entries(
        log.has_parent_path() ? log.parent_path() : std::filesystem::path("."), ec);
    if (ec) return 0;
    std::vector<std::filesystem::path> journals;
    for (const auto& entry : entries) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) journals.push_back(entry.path());
    }
    std::sort(journals.begin(), journals.end());
    size_t recovered = 0;
    for (const auto& journal : journals) {
      const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat status {};
      // Held: its run goes on. Gone meanwhile: another process took it.
      if (!LockFile(fd, LOCK_EX | LOCK_NB) || ::fstat(fd, &status) != 0 || status.st_nlink == 0 ||
          !S_ISREG(status.st_mode)) {
        ::close(fd);
        continue;
      }
      std::string text;
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
      }
      // A line cut by the kill ends where it was cut.
      if (!text.empty() && text.back() != '\n') text += '\n';
      // A journal that cannot be read whole, or not added to the log, stays
      // for the next start.
      if (got == 0 && (text.empty() || AppendWhole(log_path, text + std::string(closing_line) +
                                                                 "\n").empty())) {
        ::unlink(journal.c_str());
        if (!text.empty()) ++recovered;
      }
      ::close(fd);
    }
    return recovered;
  }

 private:
  std::atomic<unsigned> next_{0};
};

}  // namespace

LogStore& SystemLogStore() {
  static FileLogStore store;
  return store;
}

}  // namespace zentor
