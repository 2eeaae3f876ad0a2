#pragma once

// What a user needs to hear when a serial port or the USB driver cannot
// serve a link, in a user's words and naming the device; asked before a link
// is used, so that a missing device is reported as such and not as a CPM
// that does not answer.

#include <string>

namespace zentor {

// "" when COM<port_number> (1 to 6) names a terminal device that can be
// opened; otherwise why not, e.g. "COM1 is /dev/ttyS0, which does not exist".
std::string SerialDeviceProblem(int port_number);

// "" when the USB driver library loads and has every entry point the link
// uses; otherwise e.g. "libftd2xx.so not found; see README".
std::string UsbDriverProblem();

}  // namespace zentor
