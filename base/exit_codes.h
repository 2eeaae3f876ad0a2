#pragma once

// Exit codes, one table for every program of the project. A session's
// outcome becomes one of them in update/outcome_exit_code.h.

namespace zentor::exit_code {

inline constexpr int kSuccess = 0;
inline constexpr int kFileNotFound = 1;
inline constexpr int kCpmNotReady = 2;  // the CPM answers but is not ready
inline constexpr int kCpmNotReachable = 3;
inline constexpr int kNotWritten = 4;  // also a firmware file that cannot be converted
inline constexpr int kNoDisplay = 5;   // an interactive start without a display
inline constexpr int kIdentNotRead = 6;
inline constexpr int kUsage = 64;  // a usage error or a value out of range
inline constexpr int kInterrupted = 130;

}  // namespace zentor::exit_code
