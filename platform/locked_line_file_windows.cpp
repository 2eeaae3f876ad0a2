#include <windows.h>

#include "platform/locked_line_file.h"
#include "platform/windows_text.h"

namespace zentor {
namespace {

// The lock covers the whole file, however long it grows.
constexpr DWORD kLockedBytesLow = MAXDWORD;
constexpr DWORD kLockedBytesHigh = MAXDWORD;

std::string Failed(const std::string& what) {
  return what + ": " + WindowsErrorText(::GetLastError());
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

LineAppendResult LockedLineFile::AppendLine(std::string_view line) {
  const Handle file(::CreateFileW(WideFromAnsi(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return {Failed(path_)};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return {path_ + ": not a regular file"};
  OVERLAPPED whole{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, kLockedBytesLow, kLockedBytesHigh,
                    &whole)) {
    return {Failed(path_ + " (lock)")};
  }
  std::string record;
  std::string error;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) error = Failed(path_);
  // A writer that died in the middle of its line left no line end: the new
  // line starts on a line of its own, and the reader skips the torn one.
  if (error.empty() && size.QuadPart > 0) {
    OVERLAPPED at{};
    const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(last & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = '\n';
    DWORD read = 0;
    if (!::ReadFile(file.get(), &byte, 1, &read, &at) || read != 1) error = Failed(path_);
    if (byte != '\n') record.push_back('\n');
  }
  if (error.empty()) {
    record.append(line);
    record.push_back('\n');
    // Written at the end of the file as it is under the lock.
    OVERLAPPED end{};
    end.Offset = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) & 0xFFFFFFFFu);
    end.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    DWORD written = 0;
    if (!::WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written,
                     &end) ||
        written != record.size()) {
      error = Failed(path_);
    } else if (!::FlushFileBuffers(file.get())) {
      error = Failed(path_ + " (sync)");
    }
  }
  OVERLAPPED unlock{};
  ::UnlockFileEx(file.get(), 0, kLockedBytesLow, kLockedBytesHigh, &unlock);
  return {error};
}

}  // namespace zentor
