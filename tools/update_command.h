#pragma once

// "zentor-tool update": every module behind the CPMs that the catalog has a
// newer file for, written with the plan engine as flash --plan writes, after
// the table of what is written and what is left and why.

#include <span>
#include <string>

#include "tools/tool_args.h"

namespace zentor::tool {

int RunUpdateCommand(std::span<const std::string> args, const ToolContext& context);

}  // namespace zentor::tool
