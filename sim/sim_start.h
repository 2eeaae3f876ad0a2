#pragma once

// Why the simulator, or a part of it, does not start serving: the kind of
// what failed and the words for the one who started it.

#include <string>

namespace zentor::sim {

enum class SimStartErrorKind {
  kNone,
  kAlreadyStarted,
  kBadAddress,     // the address to serve on is no IPv4 address
  kSocket,         // the system gave no socket
  kBind,           // the address and port cannot be had
  kWake,           // nothing to wake the serving thread with (pipe, events)
  kNoTerminal,     // no pseudo-terminal for a serial CPM (none on Windows)
  kNotServed,      // the serving thread did not start
  kImageUnread,    // an image to compare a write with cannot be read
  kRecordUnwritable,  // the record file cannot be made
};

struct SimStartError {
  SimStartErrorKind kind = SimStartErrorKind::kNone;
  std::string detail;

  bool ok() const { return kind == SimStartErrorKind::kNone; }
};

}  // namespace zentor::sim
