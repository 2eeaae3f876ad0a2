#pragma once

namespace zentor::sim {

// How zentor-sim learns that it is to stop: SIGINT or SIGTERM on POSIX;
// Ctrl+C, Ctrl+Break or the console closing on Windows.

// Readies the process for a stop request. Call before any thread starts, so
// the request reaches the waiting thread and no other.
void PrepareForStopRequest();

// Blocks until a stop request arrives.
void WaitForStopRequest();

// Tells a system that waits for the process to finish its stop (a console
// that is closing) that the process is done; it may end it now.
void StopRequestHandled();

}  // namespace zentor::sim
