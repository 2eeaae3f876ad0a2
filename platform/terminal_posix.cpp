#include <stdio.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace zentor {

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

}  // namespace zentor
