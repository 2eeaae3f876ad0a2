#pragma once

// "zentor-tool catalog": every .zpk file of one or more folders, with its
// family, version, fingerprints and state, and which file is the target of
// each family. Reads files only.

#include <span>
#include <string>

#include "tools/tool_args.h"

namespace zentor::tool {

int RunCatalogCommand(std::span<const std::string> args, const ToolContext& context);

}  // namespace zentor::tool
