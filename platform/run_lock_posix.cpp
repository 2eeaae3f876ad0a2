// The machine's run locks on Linux: one file per module in a folder every
// account shares, locked with flock.
//
// The folder is shared, so everything in it is opened as something another
// account may have prepared: the folder is opened without following a link
// and checked on the open descriptor (no window between check and use), the
// lock files are opened relative to it, never through a link, read-only and
// without blocking (a pipe in a lock file's place must not hold the run),
// and must be plain files. A lock file is made only with O_EXCL: opening an
// existing file of another account with O_CREAT is refused in a sticky
// folder when the system protects regular files there.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/run_lock.h"
#include "platform/descriptor_posix.h"

namespace zentor {
namespace {

// Every account may add a lock file; the sticky bit keeps each from
// removing or renaming the files of the others.
constexpr mode_t kFolderMode = S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
// Readable by all, so that any account can open the file to lock it.
constexpr mode_t kFileMode = S_IRUSR | S_IRGRP | S_IROTH;
constexpr char kLockSuffix[] = ".lock";
constexpr char kFolderName[] = "zentor";
// A lock file removed or replaced between its opening and its locking is
// opened again, this many times at most.
constexpr int kOpenAttempts = 3;

class FileLockHold final : public RunLockHold {
 public:
  explicit FileLockHold(int fd) : fd_(fd) {}
  ~FileLockHold() override { ::close(fd_); }
  FileLockHold(const FileLockHold&) = delete;
  FileLockHold& operator=(const FileLockHold&) = delete;

 private:
  int fd_;
};

RunLockResult Unavailable(std::string detail) {
  return {RunLockOutcome::kUnavailable, nullptr, std::move(detail)};
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool IsFolder(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// What makes the opened folder unfit for the locks; empty when it is fit.
// Its owner can remove any file in it, and anyone who may write into a
// folder without the sticky bit can remove or replace another's lock file:
// two runs would then hold "the" lock of one module.
std::string FolderProblem(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return "is not a folder";
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return "is owned by another account (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return "may be written by other accounts without the sticky bit (mode " +
           ModeText(info.st_mode) + ")";
  }
  return {};
}

}  // namespace

std::string RunLockFolder() {
  const char* named = std::getenv(kLockFolderVariable);
  if (named != nullptr && named[0] == '/') return named;
  if (IsFolder("/run/lock")) return std::string("/run/lock/") + kFolderName;
  if (IsFolder("/var/lock")) return std::string("/var/lock/") + kFolderName;
  return std::string("/tmp/") + kFolderName + "-locks";
}

RunLockResult FileRunLocks::TryAcquire(const std::string& name) {
  const std::string where = "the lock folder " + folder_;
  const bool made = ::mkdir(folder_.c_str(), kFolderMode) == 0;
  if (!made && errno != EEXIST) {
    return Unavailable(where + " cannot be made: " + std::strerror(errno));
  }
  Descriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int error = errno;
    struct stat named {};
    if (error == ELOOP || error == ENOTDIR) {
      if (::lstat(folder_.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
        return Unavailable(where + " is a link, not a folder");
      }
      return Unavailable(where + " is not a folder (a file is in its place)");
    }
    return Unavailable(where + " cannot be opened: " + std::strerror(error));
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) {
    return Unavailable(where + " cannot be read: " + std::strerror(errno));
  }
  const std::string problem = FolderProblem(info);
  if (!problem.empty()) return Unavailable(where + " " + problem);
  // The mode of mkdir is narrowed by the umask; the folder is for everyone.
  if (made && ::fchmod(folder.get(), kFolderMode) != 0) {
    return Unavailable(where + " cannot be opened to every account: " + std::strerror(errno));
  }

  const std::string file = name + kLockSuffix;
  const std::string path = folder_ + "/" + file;
  constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = ::openat(folder.get(), file.c_str(), kOpenFlags);
    bool fresh = false;
    if (fd < 0 && errno == ENOENT) {
      fd = ::openat(folder.get(), file.c_str(), kOpenFlags | O_CREAT | O_EXCL, kFileMode);
      if (fd < 0 && errno == EEXIST) continue;  // another run made it meanwhile
      if (fd < 0) {
        return Unavailable("no lock file can be made in " + where + ": " + std::strerror(errno));
      }
      fresh = true;
    }
    Descriptor lock(fd);
    // As for the folder: the umask may have kept others from reading it.
    if (fresh && ::fchmod(fd, kFileMode) != 0) {
      return Unavailable("the lock file " + path + " cannot be opened to every account: " +
                         std::strerror(errno));
    }
    if (lock.get() < 0) {
      const int error = errno;
      if (error == ELOOP) return Unavailable("the lock file " + path + " is a link");
      return Unavailable("the lock file " + path + " cannot be opened: " + std::strerror(error));
    }
    struct stat held {};
    if (::fstat(lock.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
      return Unavailable("the lock file " + path + " is not a plain file");
    }
    int locked = 0;
    do {
      locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) return {RunLockOutcome::kBusy, nullptr, path};
      return Unavailable("the lock file " + path + " cannot be locked: " + std::strerror(error));
    }
    // The lock holds only while the name still leads to the locked file: a
    // file removed (or replaced) before it was locked is another run's no
    // longer, and the next run would make a new one.
    struct stat named {};
    if (::fstatat(folder.get(), file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return {RunLockOutcome::kHeld, std::make_unique<FileLockHold>(lock.release()), path};
    }
  }
  return Unavailable("the lock file " + path + " keeps being replaced");
}

}  // namespace zentor
