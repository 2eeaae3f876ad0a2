#pragma once

// The serial part of the link check on Windows (platform/link_check.h), with
// the port's system calls passed in so that a test can play the driver.

#include <string>

#include "platform/block_serial_windows.h"

namespace zentor {

// "" when COM<port_number> opens and answers as a serial port; otherwise why
// not, naming the port.
std::string ComPortProblem(int port_number, ComPortCalls& calls);

}  // namespace zentor
