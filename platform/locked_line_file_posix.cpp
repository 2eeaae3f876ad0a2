#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/locked_line_file.h"
#include "platform/descriptor_posix.h"

namespace zentor {
namespace {

constexpr mode_t kFileMode = 0644;

std::string Failed(const std::string& what, int error_number) {
  return what + ": " + std::strerror(error_number);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

LineAppendResult LockedLineFile::AppendLine(std::string_view line) {
  const Descriptor file(
      ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (file.get() < 0) return {Failed(path_, errno)};
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {Failed(path_ + " (lock)", errno)};
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return {Failed(path_, errno)};
  if (!S_ISREG(info.st_mode)) return {path_ + ": not a regular file"};
  // A writer that died in the middle of its line left no line end: the new
  // line starts on a line of its own, and the reader skips the torn one.
  std::string record;
  if (info.st_size > 0) {
    char last = '\n';
    if (::pread(file.get(), &last, 1, info.st_size - 1) != 1) return {Failed(path_, errno)};
    if (last != '\n') record.push_back('\n');
  }
  record.append(line);
  record.push_back('\n');
  if (!WriteAll(file.get(), record.data(), record.size())) return {Failed(path_, errno)};
  if (::fsync(file.get()) != 0) return {Failed(path_ + " (sync)", errno)};
  return {};
}

}  // namespace zentor
