#pragma once

// SIGINT and SIGTERM counted instead of ending the process, for a program
// that stops in steps: it asks the count at its safe points and decides what
// the first and the second signal mean.

namespace zentor {

// Installs the handlers; later calls (of either installer) do nothing more.
// The count starts at 0.
void CountInterruptSignals();

// The same for a program that may be busy for a while before it looks at
// the count (an exchange, a wait of the module): only the first signal of
// each kind is counted, the next one of that kind ends the process as if
// nothing caught it, so that a second Ctrl-C still ends it at once.
void CatchFirstInterrupt();

// SIGINT and SIGTERM received since the handlers were installed.
int InterruptSignalCount();

}  // namespace zentor
