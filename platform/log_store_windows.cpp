#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/log_store.h"
#include "platform/windows_text.h"

namespace zentor {
namespace {

constexpr char kJournalInfix[] = ".journal-";
constexpr DWORD kReadChunk = 4096;

// The log is a text file with CRLF line ends, as the C library writes it;
// a line end that has its CR already keeps it.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

bool WriteAll(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD count = static_cast<DWORD>(std::min<size_t>(text.size(), MAXDWORD));
    if (!::WriteFile(file, text.data(), count, &written, nullptr)) return false;
    text.remove_prefix(written);
  }
  return true;
}

// Opened for this process alone: while it is open, no other process can
// open it, which is how a journal whose writer lives is told apart.
class FileJournal final : public LogJournal {
 public:
  FileJournal(HANDLE file, std::wstring path) : file_(file), path_(std::move(path)) {}
  ~FileJournal() override {
    ::CloseHandle(file_);
    ::DeleteFileW(path_.c_str());
  }
  FileJournal(const FileJournal&) = delete;
  FileJournal& operator=(const FileJournal&) = delete;

  bool Add(std::string_view text) override { return WriteAll(file_, WithCrLf(text)); }

 private:
  HANDLE file_;
  std::wstring path_;
};

class FileLogStore final : public LogStore {
 public:
  std::unique_ptr<LogJournal> StartJournal(const std::string& log_path) override {
    const std::wstring path =
        WideFromAnsi(log_path + kJournalInfix + std::to_string(::GetCurrentProcessId()) + "-" +
                     std::to_string(next_.fetch_add(1)));
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<FileJournal>(file, path);
  }

  std::string AppendWhole(const std::string& log_path, std::string_view text) override {
    HANDLE file = ::CreateFileW(WideFromAnsi(log_path).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return WindowsErrorText(::GetLastError());
    std::string error;
    OVERLAPPED whole{};
    // The lock waits for any other writer's block to be whole first.
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      error = WindowsErrorText(::GetLastError());
    } else {
      if (!WriteAll(file, WithCrLf(text))) error = WindowsErrorText(::GetLastError());
      ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    ::CloseHandle(file);
    return error;
  }

  size_t RecoverAbandoned(const std::string& log_path, std::string_view closing_line) override {
    const std::filesystem::path log(WideFromAnsi(log_path));
    const std::wstring prefix = log.filename().wstring() + WideFromAnsi(kJournalInfix);
    std::error_code ec;
    std::filesystem::directory_iterator entries(
        log.has_parent_path() ? log.parent_path() : std::filesystem::path(L"."), ec);
    if (ec) return 0;
    std::vector<std::filesystem::path> journals;
    for (const auto& entry : entries) {
      if (entry.path().filename().wstring().rfind(prefix, 0) == 0) journals.push_back(entry.path());
    }
    std::sort(journals.begin(), journals.end());
    size_t recovered = 0;
    for (const auto& journal : journals) {
      // Opens only when no process holds it: its writer has ended.
      HANDLE file = ::CreateFileW(journal.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      std::string text;
      char buffer[kReadChunk];
      DWORD got = 0;
      bool read_whole = true;
      while (true) {
        if (!::ReadFile(file, buffer, kReadChunk, &got, nullptr)) {
          read_whole = false;
          break;
        }
        if (got == 0) break;
        text.append(buffer, got);
      }
      ::CloseHandle(file);
      if (!text.empty() && text.back() != '\n') text += '\n';
      if (read_whole &&
          (text.empty() ||
           AppendWhole(log_path, text + std::string(closing_line) + "\n").empty())) {
        ::DeleteFileW(journal.c_str());
        if (!text.empty()) ++recovered;
      }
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
