#pragma once

// SIGINT and SIGTERM counted instead of ending the process, for a program
// that stops in steps: it asks the count at its safe points and decides what
// the first and the second signal mean.

namespace zentor {

// Installs the handlers; later calls do nothing more. The count starts at 0.
void CountInterruptSignals();

// SIGINT and SIGTERM received since CountInterruptSignals.
int InterruptSignalCount();

}  // namespace zentor
