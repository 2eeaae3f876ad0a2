// The version texts of a program file, from its record as the system keeps
// it (ReadProgramVersion, program_version_posix.cpp / _windows.cpp).

#include <cstdio>
#include <optional>
#include <string>

#include "base/version_info.h"

namespace zentor {

std::string GetVersionText(const std::string& path, bool with_release_and_build,
                           bool file_version) {
  const std::optional<VersionRecord> record = ReadProgramVersion(path);
  if (!record) return std::string();
  const uint32_t ms = file_version ? record->file_version_ms : record->product_version_ms;
  const uint32_t ls = file_version ? record->file_version_ls : record->product_version_ls;
  char text[48];
  if (with_release_and_build) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFFu, ls >> 16, ls & 0xFFFFu);
  } else {
    std::snprintf(text, sizeof text, "%u.%u", ms >> 16, ms & 0xFFFFu);
  }
  return text;
}

std::string VersionLine(const std::string& program_name, const std::string& program_path) {
  const std::string version = GetVersionText(program_path, true, true);
  if (version.empty()) return program_name + " (no version record in " + program_path + ")";
  return program_name + " " + version;
}

}  // namespace zentor
