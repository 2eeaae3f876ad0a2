// Windows has no pseudo-terminals, so a serial CPM cannot be offered there:
// opening one fails with the reason, and nothing is ever served. The frame
// assembly and answer shaping (serial_transport.cpp) are the same everywhere.

#include "sim/serial_transport.h"

namespace zentor::sim {

SerialTransport::~SerialTransport() = default;

SimStartError SerialTransport::Open() {
  return {SimStartErrorKind::kNoTerminal,
          "serial CPMs need a pseudo-terminal, which Windows does not have; use UDP"};
}

void SerialTransport::Run() {}

bool SerialTransport::Start() { return false; }

void SerialTransport::Stop() {}

void SerialTransport::RequestStop() {}

}  // namespace zentor::sim
