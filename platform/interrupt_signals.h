#pragma once

// The user's interruptions counted instead of ending the process, for a
// program that stops in steps: it asks the count at its safe points and
// decides what the first and the second interruption mean. Every
// interruption also wakes the waits of the system's clock (SystemClock's
// SleepUnless), so a run that is to stop never waits out a pause first.
//
// On POSIX an interruption is SIGINT or SIGTERM. On Windows it is Ctrl+C or
// Ctrl+Break; the console window closing, the user logging off and the
// system shutting down count as two at once (the running work stops at its
// next safe point), and the process gets the few seconds that Windows allows
// to come to that point before it is ended.
//
// Every interruption is counted, the second and any later one too: the
// handler stays installed, so an interruption never ends the program in the
// middle of a run, and a run that was told twice still ends with its result
// and its log block. Only SIGKILL (or the end of the Windows grace time)
// ends it from outside.

namespace zentor {

// Installs the handlers; later calls do nothing more. The count starts at 0.
void CountInterruptSignals();

// Interruptions received since the handlers were installed.
int InterruptSignalCount();

}  // namespace zentor
