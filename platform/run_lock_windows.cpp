// The machine's run locks on Windows: one file per module in a folder of
// the machine (%ProgramData%\zentor-locks), locked with LockFileEx. The
// system drops the lock with the handle, so also when the run's process ends
// however it ends; the files stay and are used again.
//
// The folder is made with its own access list: every account may add files
// and read them, only the system and the administrators may change or remove
// them, so no account can take another's lock file away. The lock files are
// opened for reading only, and never through a link.

#include <windows.h>
#include <sddl.h>

#include <memory>

#include "platform/run_lock.h"
#include "platform/windows_text.h"

namespace zentor {
namespace {

constexpr char kLockSuffix[] = ".lock";
constexpr char kFolderName[] = "zentor-locks";
constexpr char kDefaultDataFolder[] = "C:\\ProgramData";
// The one byte that is locked; the file itself stays empty.
constexpr DWORD kLockedBytes = 1;
// System and administrators: everything, also on what is made inside.
// Everyone: on the folder itself list, traverse, read its attributes and add
// files (0x1200ab: FILE_LIST_DIRECTORY, FILE_ADD_FILE, FILE_READ_EA,
// FILE_TRAVERSE, FILE_READ_ATTRIBUTES, READ_CONTROL, SYNCHRONIZE); on the
// files made inside, reading only. The owner's rights (OW) are those of
// everyone, so the account that made the folder or a file cannot change
// their access later either. No one else may delete a file, so a lock file
// stays the one every run opens.
constexpr wchar_t kFolderAccess[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ab;;;WD)(A;OIIO;FR;;;WD)"
    L"(A;;0x1200ab;;;OW)(A;OIIO;FR;;;OW)";

class FileLockHold final : public RunLockHold {
 public:
  explicit FileLockHold(HANDLE file) : file_(file) {}
  ~FileLockHold() override { ::CloseHandle(file_); }
  FileLockHold(const FileLockHold&) = delete;
  FileLockHold& operator=(const FileLockHold&) = delete;

 private:
  HANDLE file_;
};

RunLockResult Unavailable(std::string detail) {
  return {RunLockOutcome::kUnavailable, nullptr, std::move(detail)};
}

std::string Variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return AnsiFromWide(value);
}

// A drive's root and beyond (C:\...), or a share (\\host\...).
bool IsAbsolute(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && path[0] == path[1];
}

// Makes the folder with the access list above; true when it is there. A
// folder is never made with the default access of the account instead.
bool MakeFolder(const std::wstring& folder, DWORD* error) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderAccess, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    *error = ::GetLastError();
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const BOOL made = ::CreateDirectoryW(folder.c_str(), &attributes);
  *error = made ? ERROR_SUCCESS : ::GetLastError();
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return made || *error == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string RunLockFolder() {
  const std::string named = Variable(L"ZENTOR_LOCK_FOLDER");
  if (IsAbsolute(named)) return named;
  std::string base = Variable(L"ProgramData");
  if (!IsAbsolute(base)) base = Variable(L"ALLUSERSPROFILE");
  if (!IsAbsolute(base)) base = kDefaultDataFolder;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return base + kFolderName;
}

RunLockResult FileRunLocks::TryAcquire(const std::string& name) {
  const std::string where = "the lock folder " + folder_;
  const std::wstring folder = WideFromAnsi(folder_);
  DWORD error = ERROR_SUCCESS;
  if (!MakeFolder(folder, &error)) {
    return Unavailable(where + " cannot be made: " + WindowsErrorText(error));
  }
  // A link (junction or symbolic link) in place of the folder could point
  // the locks somewhere else.
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Unavailable(where + " cannot be read: " + WindowsErrorText(::GetLastError()));
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Unavailable(where + " is a link, not a folder");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Unavailable(where + " is not a folder (a file is in its place)");
  }
  std::string path = folder_;
  path += '\\';
  path += name;
  path += kLockSuffix;
  // Other runs open the same file; the lock, not the sharing, keeps them out.
  // Reading is all a lock needs, and all that other accounts may.
  const HANDLE file = ::CreateFileW(
      WideFromAnsi(path).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Unavailable("the lock file " + path + " cannot be opened or made: " +
                       WindowsErrorText(::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(file);
    return Unavailable("the lock file " + path + " is not a plain file");
  }
  OVERLAPPED at{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes, 0,
                    &at)) {
    const DWORD lock_error = ::GetLastError();
    ::CloseHandle(file);
    if (lock_error == ERROR_LOCK_VIOLATION || lock_error == ERROR_IO_PENDING) {
      return {RunLockOutcome::kBusy, nullptr, path};
    }
    return Unavailable("the lock file " + path + " cannot be locked: " +
                       WindowsErrorText(lock_error));
  }
  return {RunLockOutcome::kHeld, std::make_unique<FileLockHold>(file), path};
}

}  // namespace zentor
