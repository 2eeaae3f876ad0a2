// A POSIX program file keeps its version as the record that
// version_resource.cpp embeds; it is found by its signature.

#include "base/version_info.h"

namespace zentor {

std::optional<VersionRecord> ReadProgramVersion(const std::string& path) {
  return ReadVersionRecord(path);
}

}  // namespace zentor
