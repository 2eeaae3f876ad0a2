#pragma once

// SIGINT and SIGTERM as a request to stop: the handlers only note the
// signal, and the program asks at its safe points (between two exchanges of
// a run; the window's timer). The first signal of each kind is caught; a
// second one has the system's default effect, so a program that does not
// stop soon enough can still be ended at once.

namespace zentor {

// Installs the handlers. Call once, early in main.
void CatchInterrupts();

// True once SIGINT or SIGTERM arrived.
bool InterruptRequested();

// The signal that arrived first, 0 before any.
int InterruptSignal();

}  // namespace zentor
