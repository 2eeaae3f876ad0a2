#pragma once

// The three standard streams made safe for a program that must always end
// with its result, called first thing in each program's main, before any
// file is opened.
//
// A descriptor 0, 1 or 2 that was closed at start (a service manager or a
// script that runs the program with `1>&- 2>&-`) is opened on the null
// device, so that a file the program opens later (its log, a report) never
// takes that number and never receives the progress lines and warnings that
// the program writes to its standard streams.
//
// Writing to a standard stream whose reader is gone (`| head -n 3`, a CI
// step that closed its pipe) is never fatal: on POSIX SIGPIPE is ignored, so
// such a write fails with EPIPE instead of ending the process; the writers
// stop writing to a stream once a write to it failed.

namespace zentor {

void PrepareStandardStreams();

}  // namespace zentor
