#pragma once

// The one-line progress indicator of an unattended run whose standard error
// is a terminal: blocks written of the total, the share done and the time left.

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/clock.h"

namespace zentor {

// The text of one indicator line (without the carriage return).
// position/maximum are the progress bar's; start is its position when the
// writing began, elapsed_ms the time since then.
std::string FormatProgressLine(int64_t position, int64_t maximum, int64_t start,
                               uint32_t elapsed_ms);

class TerminalProgress {
 public:
  // Draws on out, timing with clock; inactive when out is null.
  TerminalProgress(std::FILE* out, Clock& clock) : out_(out), clock_(clock) {}

  void SetMaximum(int64_t maximum);
  void SetPosition(int64_t position);
  // Ends the line so later output starts on a fresh one.
  void Finish();

 private:
  void Draw();

  std::FILE* out_;
  Clock& clock_;
  int64_t maximum_ = 0;
  int64_t position_ = 0;
  int64_t start_ = 0;
  uint32_t start_tick_ = 0;
  bool drawing_ = false;
  size_t last_width_ = 0;
};

}  // namespace zentor
