#pragma once

// How many files the process may hold open at once (every descriptor
// counts: UDP sockets, serial devices, lock files, the log, a report). A run
// of many channels at once needs several for each; a system whose limit is
// too low for them makes the run work fewer channels at once. The system's
// side lives in platform/open_file_limit.h; a test hands in its own.

#include <cstddef>
#include <optional>

namespace zentor {

class OpenFileLimit {
 public:
  virtual ~OpenFileLimit() = default;
  // Raises the limit as far as the system allows (only ever up) and returns
  // the limit in force afterwards; none when the system sets none that a
  // run's files could reach.
  virtual std::optional<size_t> RaiseToMost() = 0;
};

}  // namespace zentor
