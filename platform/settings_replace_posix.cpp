// Replacing the settings file on a POSIX system: the new text goes into a
// temporary file beside the file it replaces, is flushed to the disk and then
// renamed over the old file, so that a crash, a kill or a full disk at any
// moment leaves either the old or the new file whole.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "base/settings_replace.h"

namespace zentor {
namespace {

// A temporary file is named "<file>.zentor-save.<process id>.<six letters>":
// no name a user would give a file, and the process id tells whether the save
// that made it can still be running.
constexpr std::string_view kTemporaryTag = ".zentor-save.";
constexpr size_t kRandomLetters = 6;
constexpr int kNameAttempts = 16;
constexpr int kMaxLinkDepth = 40;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Reason(const std::string& path, const char* what, int error_number) {
  return path + ": " + what + ": " + std::strerror(error_number);
}

// The file a save replaces: behind every symbolic link, so the links stay.
// A link whose file does not exist yet leads to where that file will be made.
std::string FileBehindLinks(const std::string& path) {
  std::string at = path;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return at;
    target.resize(static_cast<size_t>(length));
    at = target.front() == '/' ? target : Folder(at) + "/" + target;
  }
  return at;
}

// The process id in a name this code gives its temporary files, or 0 when the
// name is not one of them.
pid_t TemporaryOwner(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name)) return 0;
  name.remove_prefix(file_name.size());
  if (!name.starts_with(kTemporaryTag)) return 0;
  name.remove_prefix(kTemporaryTag.size());
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 9) return 0;
  pid_t owner = 0;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return 0;
    owner = owner * 10 + (c - '0');
  }
  const std::string_view letters = name.substr(dot + 1);
  if (letters.size() != kRandomLetters ||
      letters.find_first_not_of(kLetters) != std::string_view::npos) {
    return 0;
  }
  return owner;
}

// Saves of this process one after the other, so that a temporary file that
// carries this process's own id is never one a save still writes.
std::mutex& SaveMutex() {
  static std::mutex mutex;
  return mutex;
}

// Removes the temporary files of saves of this file whose process has ended:
// a save that was killed leaves its file behind. A file of a save that may
// still be running (another process closing its window at the same moment)
// is left alone. One that names this process's own id is left over too: the
// id is an earlier process's that was killed while saving (process ids come
// round again, and a container's program often has the same one each time),
// since this process saves one file at a time.
void RemoveLeftTemporaries(const std::string& target) {
  const std::string folder = Folder(target);
  const std::string file_name = BaseName(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t owner = TemporaryOwner(entry->d_name, file_name);
    if (owner <= 0) continue;
    if (owner != ::getpid() && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

// Creates a new temporary file beside target; returns its descriptor (or -1
// with errno set) and its name.
int CreateTemporary(const std::string& target, std::string* name) {
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = target;
    candidate += kTemporaryTag;
    candidate += std::to_string(::getpid());
    candidate += '.';
    for (size_t i = 0; i < kRandomLetters; ++i) candidate += kLetters[pick(random)];
    // The process's file mode mask applies to a new file, as it would to
    // the settings file made without a temporary one.
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) {
      *name = std::move(candidate);
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

}  // namespace

SettingsWriteResult ReplaceSettingsFile(const std::string& path, std::string_view text) {
  const std::lock_guard<std::mutex> one_save_at_a_time(SaveMutex());
  const std::string target = FileBehindLinks(path);
  RemoveLeftTemporaries(target);

  struct stat old_info {};
  const bool existed = ::stat(target.c_str(), &old_info) == 0;

  std::string temporary;
  const int fd = CreateTemporary(target, &temporary);
  if (fd < 0) return {SettingsWriteError::kNotWritten, Reason(target, "cannot be written", errno)};
  bool written = WriteAll(fd, text);
  if (written && existed) written = ::fchmod(fd, old_info.st_mode & 07777) == 0;
  if (written) written = ::fsync(fd) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const int reason = written ? errno : write_errno;
    ::unlink(temporary.c_str());
    return {SettingsWriteError::kNotWritten, Reason(target, "cannot be written", reason)};
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return {SettingsWriteError::kNotReplaced, Reason(target, "cannot be replaced", rename_errno)};
  }
  // The new name itself is made lasting by flushing the folder; a folder that
  // cannot be flushed still holds the whole new file.
  const int folder = ::open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace zentor
