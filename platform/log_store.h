#pragma once

// The log's blocks on this system's files (LogStore in base/log_store.h):
// a journal beside the log for each block while its run goes on, held by a
// lock of its own (flock; on Windows the journal is opened for this process
// alone), and the whole block appended to the log under an exclusive lock
// of the log (flock; LockFileEx) that other writers wait for.
//
// A journal is named LOG.journal-PID-N beside the log; one whose lock can be
// taken belongs to a process that has ended without finishing its block.

#include "base/log_store.h"

namespace zentor {

// The one store of the process; safe to share between threads.
LogStore& SystemLogStore();

}  // namespace zentor
