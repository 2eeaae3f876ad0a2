#pragma once

// A front-end's "Read module": the reads of ReadModule (the CPM's
// identification and parameter blocks, the module's identification) for the
// CPM and slot of a job, with the progress in phases and one box that shows
// what was read or why it was not. It writes nothing to the module and
// nothing to the log. The module's run lock is held while it reads, so its
// messages never come between the blocks of another run writing the module.

#include <string>

#include "update/flash_run.h"
#include "update/read_module.h"

namespace zentor {

// The box's headline when the module's identification was not read.
inline constexpr char kTextIdentNotRead[] = "Module identification not read.";
// The last line of the box of a reading that succeeded.
inline constexpr char kTextNothingWritten[] = "Nothing was written.";

struct ReadRunOutcome {
  // 0; 3 CPM not reachable (also a port that is no port); 2 CPM not ready;
  // 6 identification not read; 4 another run is writing the module; 130
  // interrupted.
  int exit_code = 0;
  ModuleReading reading;
  // What the box showed: on success "CPM 127.0.0.1:61682: CPU type B",
  // "Module 0:3: IO16 V1.00" and "Nothing was written."; else the check's
  // text (or kTextIdentNotRead) and below it the reason.
  BoxRequest box{BoxKind::kInformation, {}, {}};
  // One line for the front-end to keep: "Module 0:3: IO16 V1.00", or the
  // headline, ": " and the reason.
  std::string result_text;
};

// Uses the job's link, address, port, station, rack, position, port_problem
// and caption; the context's clock, links and locks. The box is shown
// through front before it returns; front's CancelRequested stops the reads
// between two exchanges.
ReadRunOutcome RunReadModule(const FlashJob& job, RunFrontEnd& front, const RunContext& context);

}  // namespace zentor
