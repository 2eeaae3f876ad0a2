#include "platform/program_path.h"

#include <system_error>

namespace zentor {

std::filesystem::path ProgramPath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace zentor
