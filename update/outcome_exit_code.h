#pragma once

// How a session's outcome becomes an exit code of the table in
// base/exit_codes.h, the one mapping every front-end and command uses.

#include "update/flash_session.h"

namespace zentor {

// What the run was for: a failure that is the module's (not the CPM's) is
// "firmware not written" for a write and "module identification not read"
// for a read.
enum class RunPurpose {
  kWrite,  // a flash session: FLASH, an unattended run, a plan's module
  kRead,   // a read that writes nothing: Read module, probe, scan
};

// 0 for success; 3 when the CPM cannot be reached (for a read also when it
// stops answering on the way); 2 when it answers but is not ready; 130 when
// the run was stopped on request; otherwise 4 for a write and 6 for a read.
int OutcomeExitCode(FlashOutcome outcome, RunPurpose purpose);

}  // namespace zentor
