#pragma once

#include "plccom/link_services.h"

namespace zentor {

// The real system for the links: the system clock, POSIX UDP sockets, this
// host's address, terminal devices for the serial ports and the process's
// D2XX driver library.
LinkServices PosixLinkServices();

}  // namespace zentor
