#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/run_lock.h"

namespace zentor {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr char kLockSuffix[] = ".lock";

class FileLockHold final : public RunLockHold {
 public:
  explicit FileLockHold(int fd) : fd_(fd) {}
  ~FileLockHold() override { ::close(fd_); }
  FileLockHold(const FileLockHold&) = delete;
  FileLockHold& operator=(const FileLockHold&) = delete;

 private:
  int fd_;
};

RunLockResult Unavailable(const std::string& what, int error_number) {
  return {RunLockOutcome::kUnavailable, nullptr, what + ": " + std::strerror(error_number)};
}

// The folder as it must be: a folder (no link), the user's own, that nobody
// else may write into, so nobody else can put a file or a link in it.
bool SafeFolder(const std::string& folder, std::string* why) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    *why = folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = folder + ": not a folder of this user's alone";
    return false;
  }
  return true;
}

}  // namespace

std::string RunLockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/zentor";
  return "/tmp/zentor-" + std::to_string(::geteuid());
}

RunLockResult FileRunLocks::TryAcquire(const std::string& name) {
  if (::mkdir(folder_.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return Unavailable(folder_, errno);
  }
  std::string why;
  if (!SafeFolder(folder_, &why)) return {RunLockOutcome::kUnavailable, nullptr, why};
  const std::string path = folder_ + "/" + name + kLockSuffix;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return Unavailable(path, errno);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return {RunLockOutcome::kBusy, nullptr, path};
    return Unavailable(path, error);
  }
  return {RunLockOutcome::kHeld, std::make_unique<FileLockHold>(fd), path};
}

}  // namespace zentor
