// Replacing the settings file on Windows: the new text goes into a temporary
// file beside the file it replaces, is flushed to the disk and then moved over
// the old file in one step (MoveFileExW with replace and write-through), so a
// crash, a kill or a full disk at any moment leaves either the old or the new
// file whole.

#include <windows.h>

#include <random>
#include <string>
#include <string_view>

#include "platform/windows_text.h"
#include "base/settings_replace.h"

namespace zentor {
namespace {

// A temporary file is named "<file>.zentor-save.<process id>.<six letters>",
// as on POSIX systems: no name a user would give a file, and the process id
// tells whether the save that made it can still be running.
constexpr std::wstring_view kTemporaryTag = L".zentor-save.";
constexpr size_t kRandomLetters = 6;
constexpr int kNameAttempts = 16;
constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The longest path a wide call takes.
constexpr DWORD kMaxPathChars = 32768;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

size_t LastSeparator(const std::wstring& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::wstring::npos;
}

std::wstring Folder(const std::wstring& path) {
  const size_t at = LastSeparator(path);
  if (at == std::wstring::npos) return L".";
  return path.substr(0, at);
}

std::wstring BaseName(const std::wstring& path) {
  const size_t at = LastSeparator(path);
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::string Reason(const std::string& path, const char* what, DWORD error) {
  return path + ": " + what + ": " + WindowsErrorText(error);
}

// The file a save replaces: behind a symbolic link or junction, so the link
// stays. A path that names no file yet is the file to make.
std::wstring FileBehindLinks(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  std::wstring final_path(kMaxPathChars, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(file, final_path.data(), kMaxPathChars,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(file);
  if (length == 0 || length >= kMaxPathChars) return path;
  final_path.resize(length);
  // Only a path that leads elsewhere is taken: the plain file keeps the
  // name the user gave it.
  const DWORD plain = ::GetFileAttributesW(path.c_str());
  if (plain == INVALID_FILE_ATTRIBUTES || !(plain & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  return final_path;
}

// The process id in a name this code gives its temporary files, or 0 when the
// name is not one of them.
DWORD TemporaryOwner(std::wstring_view name, std::wstring_view file_name) {
  if (name.size() <= file_name.size() ||
      ::CompareStringOrdinal(name.data(), static_cast<int>(file_name.size()), file_name.data(),
                             static_cast<int>(file_name.size()), TRUE) != CSTR_EQUAL) {
    return 0;
  }
  name.remove_prefix(file_name.size());
  if (!name.starts_with(kTemporaryTag)) return 0;
  name.remove_prefix(kTemporaryTag.size());
  const size_t dot = name.find(L'.');
  if (dot == std::wstring_view::npos || dot == 0 || dot > 10) return 0;
  unsigned long long owner = 0;
  for (wchar_t c : name.substr(0, dot)) {
    if (c < L'0' || c > L'9') return 0;
    owner = owner * 10 + static_cast<unsigned>(c - L'0');
  }
  if (owner > MAXDWORD) return 0;
  const std::wstring_view letters = name.substr(dot + 1);
  if (letters.size() != kRandomLetters ||
      letters.find_first_not_of(kLetters) != std::wstring_view::npos) {
    return 0;
  }
  return static_cast<DWORD>(owner);
}

bool ProcessRuns(DWORD id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// Removes the temporary files of saves of this file whose process has ended:
// a save that was killed leaves its file behind. A file of a save that may
// still be running is left alone.
void RemoveLeftTemporaries(const std::wstring& target) {
  const std::wstring folder = Folder(target);
  const std::wstring file_name = BaseName(target);
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern = folder + L"\\" + file_name + std::wstring(kTemporaryTag) + L"*";
  const HANDLE find = ::FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD owner = TemporaryOwner(entry.cFileName, file_name);
    if (owner == 0 || owner == ::GetCurrentProcessId() || ProcessRuns(owner)) continue;
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    ::DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
}

// Creates a new temporary file beside target; its handle (or
// INVALID_HANDLE_VALUE with the last error set) and its name.
HANDLE CreateTemporary(const std::wstring& target, std::wstring* name) {
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, std::size(kLetters) - 2);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::wstring candidate = target;
    candidate += kTemporaryTag;
    candidate += std::to_wstring(::GetCurrentProcessId());
    candidate += L'.';
    for (size_t i = 0; i < kRandomLetters; ++i) candidate += kLetters[pick(random)];
    const HANDLE file = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
      *name = std::move(candidate);
      return file;
    }
  }
  ::SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    const DWORD piece = text.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(text.size());
    DWORD wrote = 0;
    if (!::WriteFile(file, text.data(), piece, &wrote, nullptr)) return false;
    text.remove_prefix(wrote);
  }
  return true;
}

}  // namespace

SettingsWriteResult ReplaceSettingsFile(const std::string& path, std::string_view text) {
  const std::wstring target = FileBehindLinks(WideFromAnsi(path));
  const std::string shown = AnsiFromWide(target);
  RemoveLeftTemporaries(target);

  std::wstring temporary;
  const HANDLE file = CreateTemporary(target, &temporary);
  if (file == INVALID_HANDLE_VALUE) {
    return {SettingsWriteError::kNotWritten, Reason(shown, "cannot be written", ::GetLastError())};
  }
  bool written = WriteAll(file, text);
  // The whole new text is on the disk before its name takes the old one's place.
  if (written) written = ::FlushFileBuffers(file) != 0;
  const DWORD write_error = ::GetLastError();
  const bool closed = ::CloseHandle(file) != 0;
  if (!written || !closed) {
    const DWORD reason = written ? ::GetLastError() : write_error;
    ::DeleteFileW(temporary.c_str());
    return {SettingsWriteError::kNotWritten, Reason(shown, "cannot be written", reason)};
  }
  // A read-only file is not replaced, as Windows refuses to write it (the
  // move itself would replace it on some file systems). An existing file's
  // hidden and archive attributes go to its successor.
  const DWORD old_attributes = ::GetFileAttributesW(target.c_str());
  if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_READONLY)) {
    ::DeleteFileW(temporary.c_str());
    return {SettingsWriteError::kNotReplaced,
            Reason(shown, "cannot be replaced", ERROR_ACCESS_DENIED)};
  }
  if (old_attributes != INVALID_FILE_ATTRIBUTES && !(old_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetFileAttributesW(temporary.c_str(),
                         old_attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE |
                                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  }
  if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD move_error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return {SettingsWriteError::kNotReplaced, Reason(shown, "cannot be replaced", move_error)};
  }
  return {};
}

}  // namespace zentor
