#pragma once

#include "plccom/link_services.h"

namespace zentor {

// The real system for the links: the system clock, UDP sockets, the serial
// devices (terminal devices or COM ports) and the process's D2XX driver
// library (libftd2xx.so, ftd2xx.dll). Nothing here asks the network anything
// (no name is resolved).
LinkServices SystemLinkServices();

}  // namespace zentor
