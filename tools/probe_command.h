#pragma once

// "zentor-tool probe": opens a link to a CPM, connects and reports what it
// read, optionally with one module's identification. Writes nothing.

#include <span>
#include <string_view>

#include "plccom/link_services.h"

namespace zentor::tool {

// args: what follows "probe" on the command line; services: what the links
// use of the system. Returns the exit code.
int RunProbeCommand(std::span<const std::string_view> args, const LinkServices& services);

}  // namespace zentor::tool
