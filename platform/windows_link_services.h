#pragma once

#include "plccom/link_services.h"

namespace zentor {

// The real system for the links on Windows: the system clock, Windows
// Sockets, this host's adapter address, the COM ports and the process's D2XX
// driver library (ftd2xx.dll).
LinkServices WindowsLinkServices();

}  // namespace zentor
