#pragma once

// The run locks of one user as lock files: one file per module in the user's
// runtime folder ($XDG_RUNTIME_DIR/zentor), or, without one, in
// /tmp/zentor-<uid>, a folder only the user may write; on Windows in
// %LOCALAPPDATA%\zentor (else %TEMP%\zentor). A lock is an flock on its
// file (LockFileEx on Windows), so it is released when the run ends however
// it ends, a crash included; the files stay and are used again.

#include <string>

#include "base/run_lock.h"

namespace zentor {

// The folder the locks live in: $XDG_RUNTIME_DIR/zentor when that variable
// names an absolute path, else /tmp/zentor-<uid>; on Windows
// %LOCALAPPDATA%\zentor, else %TEMP%\zentor.
std::string RunLockFolder();

class FileRunLocks final : public RunLocks {
 public:
  explicit FileRunLocks(std::string folder) : folder_(std::move(folder)) {}
  // Makes the folder (mode 0700) when it is missing; refuses one that is a
  // link, not the user's own, or writable by others (kUnavailable). On
  // Windows the folder's access is that of the user's profile; a link in its
  // place is refused.
  RunLockResult TryAcquire(const std::string& name) override;

 private:
  std::string folder_;
};

}  // namespace zentor
