#pragma once

#include "plccom/link_services.h"

namespace zentor {

// The real system for the links: the system clock, POSIX UDP sockets, this
// host's address, terminal devices for the serial ports and the process's
// D2XX driver library. No window events are processed between repeats; a
// window program sets process_messages itself.
LinkServices PosixLinkServices();

}  // namespace zentor
