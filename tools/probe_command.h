#pragma once

// "zentor-tool probe": opens a link to a CPM, reads its identification and
// parameter blocks and shows them, optionally with one module's
// identification. Writes nothing.

#include <span>
#include <string>

#include "tools/tool_args.h"

namespace zentor::tool {

// args: what follows "probe" on the command line. Returns the exit code.
int RunProbeCommand(std::span<const std::string> args, const ToolContext& context);

}  // namespace zentor::tool
