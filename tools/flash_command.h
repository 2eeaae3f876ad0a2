#pragma once

// "zentor-tool flash": one module from the command line, or a plan of many
// modules behind many CPMs, written with the same run as an unattended
// zentor start; a report line per target, a summary table at the end.

#include <span>
#include <string>

#include "tools/tool_args.h"

namespace zentor::tool {

int RunFlashCommand(std::span<const std::string> args, const ToolContext& context);

}  // namespace zentor::tool
