#pragma once

// "zentor-tool zpk info" and "zentor-tool zpk pack".

#include <span>
#include <string>

#include "tools/tool_args.h"

namespace zentor::tool {

// args: what follows "zpk" on the command line. Returns the exit code.
int RunZpkCommand(std::span<const std::string> args, const ToolContext& context);

}  // namespace zentor::tool
