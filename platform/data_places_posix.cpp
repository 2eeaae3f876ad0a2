// The data places' view of a POSIX system: environment, files and the user
// database, and the making of the user's private folders.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/data_places.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

// The XDG base directory rules: folders made for the user are private.
constexpr mode_t kPrivateFolderMode = 0700;
// getpwuid_r's buffer when sysconf gives no size.
constexpr size_t kPasswdBufferSize = 16 * 1024;

std::string AccountHome() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : kPasswdBufferSize);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// Makes the folder and every missing folder above it, each with mode 0700.
DataFoldersResult MakeFolders(const fs::path& folder) {
  std::error_code status;
  if (fs::is_directory(folder, status)) return {};
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    DataFoldersResult made = MakeFolders(parent);
    if (!made.ok()) return made;
  }
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    return {DataFolderError::kNotMade,
            "cannot make " + folder.string() + ": " + std::strerror(errno)};
  }
  if (!fs::is_directory(folder, status)) {
    return {DataFolderError::kNotAFolder, "cannot make " + folder.string() + ": not a folder"};
  }
  return {};
}

}  // namespace

PlacesSystem SystemPlaces() {
  PlacesSystem system;
  system.variable = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  system.exists = [](const fs::path& path) {
    std::error_code status;
    return fs::exists(path, status);
  };
  system.account_home = AccountHome();
  return system;
}

DataFoldersResult MakeDataFolders(const DataPlaces& places) {
  if (places.kind == PlacesKind::kPortable) return {};
  DataFoldersResult made = MakeFolders(places.settings_file.parent_path());
  if (!made.ok()) return made;
  return MakeFolders(places.log_file.parent_path());
}

}  // namespace zentor
