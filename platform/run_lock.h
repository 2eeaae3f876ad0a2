#pragma once

// The run locks of the machine as lock files: one file per module in one
// folder every account uses, /run/lock/zentor (on Windows
// %ProgramData%\zentor-locks), so that two runs of different accounts, or of
// a service and a person, never write one module at once. A lock is an flock
// on its file (LockFileEx on Windows), so it is released when the run ends
// however it ends, a crash included; the files stay and are used again.

#include <string>

#include "base/run_lock.h"

namespace zentor {

// Names another lock folder (an absolute path); for tests and for machines
// whose runs must all agree on another place. Every program that may write
// the same modules has to see the same value.
inline constexpr char kLockFolderVariable[] = "ZENTOR_LOCK_FOLDER";

// The folder the locks live in: $ZENTOR_LOCK_FOLDER when that names an
// absolute path; else /run/lock/zentor, or /var/lock/zentor on a system
// without /run/lock, or /tmp/zentor-locks on one without either. On
// Windows %ProgramData%\zentor-locks (ALLUSERSPROFILE when ProgramData is
// not set, else C:\ProgramData).
std::string RunLockFolder();

class FileRunLocks final : public RunLocks {
 public:
  explicit FileRunLocks(std::string folder) : folder_(std::move(folder)) {}
  // Makes the folder when it is missing, open to every account with the
  // sticky bit (mode 01777: each may add lock files, none may remove
  // another's). kUnavailable, with a detail that names the folder and what
  // is wrong with it, for a folder that is a link or a file, is owned by
  // another account than root or this one, may be written by others without
  // the sticky bit, or where no lock file can be made or opened. Lock files
  // are made once (mode 0444) and opened read-only, never through a link.
  // On Windows the folder is made with access for every account to add and
  // read files; a link or a file in its place is refused.
  RunLockResult TryAcquire(const std::string& name) override;

 private:
  std::string folder_;
};

}  // namespace zentor
