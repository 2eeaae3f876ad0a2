#pragma once

#include <filesystem>

namespace zentor {

// Full path of the running program's file, as the system names it (on Windows
// the module file name, any length, in UTF-16; on Linux the target of
// /proc/self/exe). Empty when the system does not tell it.
std::filesystem::path ProgramPath();

}  // namespace zentor
