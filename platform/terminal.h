#pragma once

// Whether a standard stream reaches a person's terminal (a console window on
// Windows) rather than a file or a pipe; a progress bar is drawn only there.

#include <cstdio>

namespace zentor {

bool IsTerminal(std::FILE* stream);

}  // namespace zentor
