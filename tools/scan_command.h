#pragma once

// "zentor-tool scan": the CPM's identification, then the identification of
// every module slot of the racks asked, as a table or as JSON. Read-only.

#include <span>
#include <string>

#include "tools/tool_args.h"

namespace zentor::tool {

int RunScanCommand(std::span<const std::string> args, const ToolContext& context);

}  // namespace zentor::tool
