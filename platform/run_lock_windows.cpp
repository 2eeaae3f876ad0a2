// The run locks on Windows: one file per module in the user's local
// application data folder, locked with LockFileEx. The system drops the lock
// with the handle, so also when the run's process ends however it ends; the
// files stay and are used again.

#include <windows.h>

#include <memory>

#include "platform/run_lock.h"
#include "platform/windows_text.h"

namespace zentor {
namespace {

constexpr char kLockSuffix[] = ".lock";
constexpr char kFolderName[] = "zentor";
// The one byte that is locked; the file itself stays empty.
constexpr DWORD kLockedBytes = 1;

class FileLockHold final : public RunLockHold {
 public:
  explicit FileLockHold(HANDLE file) : file_(file) {}
  ~FileLockHold() override { ::CloseHandle(file_); }
  FileLockHold(const FileLockHold&) = delete;
  FileLockHold& operator=(const FileLockHold&) = delete;

 private:
  HANDLE file_;
};

RunLockResult Unavailable(const std::string& what, DWORD error) {
  return {RunLockOutcome::kUnavailable, nullptr, what + ": " + WindowsErrorText(error)};
}

std::string Variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return AnsiFromWide(value);
}

}  // namespace

std::string RunLockFolder() {
  std::string base = Variable(L"LOCALAPPDATA");
  if (base.empty()) base = Variable(L"TEMP");
  if (base.empty()) return kFolderName;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return base + kFolderName;
}

RunLockResult FileRunLocks::TryAcquire(const std::string& name) {
  const std::wstring folder = WideFromAnsi(folder_);
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Unavailable(folder_, ::GetLastError());
  }
  // A link (junction or symbolic link) in place of the folder could point
  // the locks somewhere another user shares.
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Unavailable(folder_, ::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {RunLockOutcome::kUnavailable, nullptr, folder_ + ": not a folder of its own"};
  }
  std::string path = folder_;
  path += '\\';
  path += name;
  path += kLockSuffix;
  // Other runs open the same file; the lock, not the sharing, keeps them out.
  const HANDLE file = ::CreateFileW(WideFromAnsi(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Unavailable(path, ::GetLastError());
  OVERLAPPED at{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes, 0,
                    &at)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return {RunLockOutcome::kBusy, nullptr, path};
    }
    return Unavailable(path, error);
  }
  return {RunLockOutcome::kHeld, std::make_unique<FileLockHold>(file), path};
}

}  // namespace zentor
