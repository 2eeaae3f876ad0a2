#pragma once

// The user's interruptions counted instead of ending the process, for a
// program that stops in steps: it asks the count at its safe points and
// decides what the first and the second interruption mean.
//
// On POSIX an interruption is SIGINT or SIGTERM. On Windows it is Ctrl+C or
// Ctrl+Break; the console window closing, the user logging off and the
// system shutting down count as two at once (the running work stops at its
// next safe point), and the process gets the few seconds that Windows allows
// to come to that point before it is ended.

namespace zentor {

// Installs the handlers; later calls (of either installer) do nothing more.
// The count starts at 0.
void CountInterruptSignals();

// The same for a program that may be busy for a while before it looks at
// the count (an exchange, a wait of the module): only the first interruption
// of each kind (SIGINT, SIGTERM; Ctrl+C, Ctrl+Break) is counted, the next one
// of that kind ends the process as if nothing caught it, so that a second
// Ctrl+C still ends it at once.
void CatchFirstInterrupt();

// Interruptions received since the handlers were installed.
int InterruptSignalCount();

}  // namespace zentor
