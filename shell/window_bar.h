#pragma once

// What a window's progress bar says, the same in every window front-end:
// during a run the phase, the share and the time left; a close asked for
// while the run goes on; after the run its last result (RunReport's
// last_result_text, or a reading's result text).

#include <string>

#include "update/flash_progress.h"

namespace zentor {

// Put before the run's text while a close waits for the run's end.
inline constexpr char kClosePendingText[] = "The window closes when the run ends";

// "writing block 17 of 328 - 5 % - 0:58 left"; with close_pending "The
// window closes when the run ends: writing block 17 of 328 - 5 % - 0:58 left".
// A view without a text (none came yet) gives the close-pending text alone,
// or nothing.
std::string RunBarText(const ProgressView& view, bool close_pending);

}  // namespace zentor
