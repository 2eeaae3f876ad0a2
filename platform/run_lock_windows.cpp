// The run locks on Windows: a lock file per module in the user's local
// application data folder, locked with LockFileEx. The system drops the lock
// when its handle closes, also when the process ends without closing it.

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <string>

#include "platform/run_lock.h"
#include "platform/windows_text.h"

namespace zentor {
namespace {

constexpr wchar_t kLocksBelowAppData[] = L"\\zentor\\locks";
constexpr wchar_t kLocksInTemp[] = L"zentor-locks";
constexpr wchar_t kLockSuffix[] = L".lock";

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

bool IsAbsolute(const std::wstring& path) {
  // "C:\..." or a UNC path "\\server\...".
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The core holds paths in the ANSI code page. A folder whose name that code
// page cannot spell (a user name in another script) is taken by its short
// name, which it can; one without either is not used.
std::optional<std::string> AnsiPath(const std::wstring& path) {
  std::string ansi = AnsiFromWide(path);
  if (WideFromAnsi(ansi) == path) return ansi;
  const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring short_path(size, L'\0');
  const DWORD length = ::GetShortPathNameW(path.c_str(), short_path.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  short_path.resize(length);
  ansi = AnsiFromWide(short_path);
  if (WideFromAnsi(ansi) != short_path) return std::nullopt;
  return ansi;
}

std::optional<std::wstring> LocalAppData() {
  PWSTR known = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
    std::wstring path(known);
    ::CoTaskMemFree(known);
    if (IsAbsolute(path)) return WithoutTrailingSeparator(path);
  } else if (known != nullptr) {
    ::CoTaskMemFree(known);
  }
  const DWORD size = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  if (!IsAbsolute(value)) return std::nullopt;
  return WithoutTrailingSeparator(value);
}

// Makes the folder, and the one it lies in, when they are missing.
DWORD MakeFolder(const std::wstring& folder) {
  const size_t parent_end = folder.find_last_of(L"\\/");
  if (parent_end != std::wstring::npos && parent_end > 2) {
    const std::wstring parent = folder.substr(0, parent_end);
    if (!::CreateDirectoryW(parent.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return ::GetLastError();
    }
  }
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return ::GetLastError();
  }
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
  return ERROR_SUCCESS;
}

}  // namespace

std::string RunLockFolder() {
  if (const std::optional<std::wstring> app_data = LocalAppData()) {
    if (const std::optional<std::string> folder = AnsiPath(*app_data)) {
      std::string locks = *folder;
      locks += AnsiFromWide(kLocksBelowAppData);
      return locks;
    }
  }
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder = length > 0 && length <= MAX_PATH ? std::wstring(temp, length) : L"C:\\";
  if (folder.back() != L'\\') folder += L'\\';
  folder += kLocksInTemp;
  return AnsiPath(folder).value_or(AnsiFromWide(folder));
}

RunLockResult FileRunLocks::TryAcquire(const std::string& name) {
  const std::wstring folder = WideFromAnsi(folder_);
  if (const DWORD error = MakeFolder(folder); error != ERROR_SUCCESS) {
    return Unavailable(folder_, error);
  }
  std::string path = folder_;
  path += '\\';
  path += name;
  path += AnsiFromWide(kLockSuffix);
  // Shared for reading and writing: only the lock, not the opening, decides.
  // Not inherited, so a program this one starts holds no copy of the lock.
  const HANDLE file = ::CreateFileW(WideFromAnsi(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Unavailable(path, ::GetLastError());
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return {RunLockOutcome::kUnavailable, nullptr, path + ": not a file"};
  }
  // The first byte stands for the module; locking it needs no content.
  OVERLAPPED at_start{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at_start)) {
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
