#pragma once

// The progress of an unattended run on standard error: on a terminal one
// line redrawn in place; elsewhere (a CI log, a file) one plain line when a
// phase begins (connecting, reading the module, writing, waiting for the
// module's restart), each time the share done reaches the next tenth, each
// time a request is sent again and when a module is found busy, so that a
// log shows the run moving without a line per block.

#include <cstdio>
#include <string>

#include "update/flash_progress.h"

namespace zentor {

enum class ProgressStyle {
  kNone,          // nothing ("/QUIET")
  kTerminalLine,  // one line redrawn with a carriage return
  kPlainLines,    // "zentor: <line>" at each phase, at 0 %, 10 % ... 100 %, at each repeat
};

class ProgressPrinter {
 public:
  // Prints on out (none: nothing).
  ProgressPrinter(std::FILE* out, ProgressStyle style) : out_(out), style_(style) {}

  void Show(const ProgressView& view);
  // Ends the terminal line, so later output starts on a fresh one.
  void Finish();

 private:
  void Flush();

  std::FILE* out_;  // none once a write to it failed
  ProgressStyle style_;
  PlainProgressLines plain_;
  bool drawing_ = false;
  size_t last_width_ = 0;
};

}  // namespace zentor
