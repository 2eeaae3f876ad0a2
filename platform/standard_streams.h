#pragma once

// The three standard streams made safe for a program that must always end
// with its result, called first thing in each program's main, before any
// file is opened.
//
// Writing to a standard stream whose reader is gone (`| head -n 3`, a CI
// step that closed its pipe) is never fatal: on POSIX SIGPIPE is ignored, so
// such a write fails with EPIPE instead of ending the process; the writers
// stop writing to a stream once a write to it failed.

namespace zentor {

void PrepareStandardStreams();

}  // namespace zentor
