#pragma once

// "zentor-tool zpk info" and "zentor-tool zpk pack".

#include <span>
#include <string_view>

namespace zentor::tool {

// args: what follows "zpk" on the command line. Returns the exit code.
int RunZpkCommand(std::span<const std::string_view> args);

}  // namespace zentor::tool
