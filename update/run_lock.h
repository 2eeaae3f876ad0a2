#pragma once

// One run at a time for one module: two runs that wrote the same module at
// once (two scripts, or a script and the window) would leave it with a mix of
// both images. A run takes the lock named after its CPM and slot for as long
// as it talks to the module; the platform keeps the locks where every
// program of the user sees them (platform/run_lock.h).

#include <cstdint>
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
  kUnavailable,  // no lock could be made (detail says why); the run goes on without one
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
  // dots, dashes and underscores only (RunLockName).
  virtual RunLockResult TryAcquire(const std::string& name) = 0;
};

// The lock's name for a module: its CPM (the link description with its
// address and port, or its serial port or USB station) and its slot, e.g.
// "E_127.0.0.1_61682_r0_p3". The same module gives the same name however
// the address was written down.
std::string RunLockName(const std::string& link, const std::string& address, uint16_t port,
                        const std::string& station, uint8_t rack, uint8_t position);

}  // namespace zentor
