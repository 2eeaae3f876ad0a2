#pragma once

// zentor-tool history: the recorded write attempts of every program, chosen
// by CPM, module, time and image, as a table or as JSON lines.

#include <span>
#include <string>

#include "tools/tool_args.h"

namespace zentor::tool {

int RunHistoryCommand(std::span<const std::string> args, const ToolContext& context);

}  // namespace zentor::tool
