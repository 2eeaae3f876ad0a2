#pragma once

// One run at a time for one module: two runs that wrote the same module at
// once (two scripts, or a script and the window) would leave it with a mix of
// both images. A run takes the lock named after its CPM and slot
// (update/run_lock.h) for as long as it talks to the module; the platform
// keeps the locks where every program of every account on the machine sees
// them (platform/run_lock.h).

#include <memory>
#include <string>

namespace zentor {

// Held while it exists; destroying it releases the lock.
class RunLockHold {
 public:
  virtual ~RunLockHold() = default;
};

enum class RunLockOutcome {
  kHeld,         // hold keeps the lock
  kBusy,         // another run holds it
  kUnavailable,  // no lock could be made (detail says why): nothing may be written, a
                 // read may go on without one
};

struct RunLockResult {
  RunLockOutcome outcome = RunLockOutcome::kUnavailable;
  std::unique_ptr<RunLockHold> hold;
  std::string detail;
};

class RunLocks {
 public:
  virtual ~RunLocks() = default;
  // Takes the lock of the name without waiting. name holds letters, digits,
  // dots, dashes and underscores only (update/run_lock.h).
  virtual RunLockResult TryAcquire(const std::string& name) = 0;
};

}  // namespace zentor
