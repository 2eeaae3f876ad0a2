#pragma once

// The run locks of one user as lock files, one file per module, in a folder
// of the user's own. On POSIX the folder is the user's runtime folder
// ($XDG_RUNTIME_DIR/zentor), or, without one, /tmp/zentor-<uid>, a folder only
// the user may write, and a lock is an flock on its file. On Windows it is
// the user's local application data folder (%LOCALAPPDATA%\zentor\locks),
// else zentor-locks in the user's temporary folder, and a lock is a
// LockFileEx on the file's first byte. Either way the lock is released when
// the run ends however it ends, a crash included; the files stay and are used
// again.

#include <string>

#include "base/run_lock.h"

namespace zentor {

// The folder the locks live in. POSIX: $XDG_RUNTIME_DIR/zentor when that
// variable names an absolute path, else /tmp/zentor-<uid>. Windows: the
// local application data folder (the known folder, else the LOCALAPPDATA
// variable when it is absolute) with \zentor\locks, else the temporary
// folder's zentor-locks.
std::string RunLockFolder();

class FileRunLocks final : public RunLocks {
 public:
  explicit FileRunLocks(std::string folder) : folder_(std::move(folder)) {}
  // Makes the folder when it is missing (POSIX: mode 0700; Windows: with the
  // one it lies in, under the user's own access rights). On POSIX it refuses
  // a folder that is a link, not the user's own, or writable by others
  // (kUnavailable).
  RunLockResult TryAcquire(const std::string& name) override;

 private:
  std::string folder_;
};

}  // namespace zentor
