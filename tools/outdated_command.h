#pragma once

// "zentor-tool outdated": every module behind the CPMs against a firmware
// catalog, one row per module with its state. Reads only.

#include <span>
#include <string>

#include "tools/tool_args.h"

namespace zentor::tool {

int RunOutdatedCommand(std::span<const std::string> args, const ToolContext& context);

}  // namespace zentor::tool
