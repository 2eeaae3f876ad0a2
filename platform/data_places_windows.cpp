// The data places' view of a Windows system: environment and files. A
// program unpacked from the portable archive lies in a folder of its own and
// keeps its files beside it; the installed layout applies only where the
// program lies in PREFIX\bin beside PREFIX\share\zentor.

#include <windows.h>

#include <system_error>

#include "platform/data_places.h"
#include "platform/windows_text.h"

namespace zentor {

PlacesSystem SystemPlaces() {
  PlacesSystem system;
  system.variable = [](std::string_view name) -> std::optional<std::string> {
    const std::wstring wide_name = WideFromAnsi(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(length < size ? length : 0);
    return AnsiFromWide(value);
  };
  system.exists = [](const std::filesystem::path& path) {
    std::error_code status;
    return std::filesystem::exists(path, status);
  };
  // The user's profile folder stands for the home folder.
  if (std::optional<std::string> profile = system.variable("USERPROFILE")) {
    system.account_home = *profile;
  }
  return system;
}

namespace {

// Whether the folder or one above it exists as something other than a folder.
bool BlockedByAFile(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code status;
    if (std::filesystem::exists(at, status)) return !std::filesystem::is_directory(at, status);
    if (at == at.parent_path()) break;
  }
  return false;
}

}  // namespace

DataFoldersResult MakeDataFolders(const DataPlaces& places) {
  if (places.kind == PlacesKind::kPortable) return {};
  for (const std::filesystem::path& folder :
       {places.settings_file.parent_path(), places.log_file.parent_path()}) {
    std::error_code status;
    std::filesystem::create_directories(folder, status);
    if (BlockedByAFile(folder)) {
      return {DataFolderError::kNotAFolder, "cannot make " + folder.string() + ": not a folder"};
    }
    if (status || !std::filesystem::is_directory(folder, status)) {
      return {DataFolderError::kNotMade, "cannot make " + folder.string() + ": " + status.message()};
    }
  }
  return {};
}

}  // namespace zentor
