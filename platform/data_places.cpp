#include "platform/data_places.h"

#include <utility>

namespace zentor {
namespace {

namespace fs = std::filesystem;

constexpr char kSettingsName[] = "zentor.ini";
constexpr char kLogName[] = "zentor.log";
constexpr char kFirmwareFolderName[] = "firmware";
constexpr char kBinFolderName[] = "bin";

// An absolute path from a variable, or nothing: the XDG rules ignore a
// relative value as well as an empty one.
std::optional<fs::path> AbsoluteVariable(const PlacesSystem& system, std::string_view name) {
  if (!system.variable) return std::nullopt;
  const std::optional<std::string> value = system.variable(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> HomeFolder(const PlacesSystem& system) {
  if (std::optional<fs::path> home = AbsoluteVariable(system, "HOME")) return home;
  if (!system.account_home.empty() && fs::path(system.account_home).is_absolute()) {
    return fs::path(system.account_home);
  }
  return std::nullopt;
}

// $name when it is usable, else home/fallback.
std::optional<fs::path> XdgFolder(const PlacesSystem& system, std::string_view name,
                                  const std::optional<fs::path>& home, const char* fallback) {
  if (std::optional<fs::path> folder = AbsoluteVariable(system, name)) return folder;
  if (home) return *home / fallback;
  return std::nullopt;
}

DataPlaces Portable(const fs::path& program_path, std::string reason) {
  DataPlaces places;
  places.kind = PlacesKind::kPortable;
  places.reason = std::move(reason);
  places.settings_file = fs::path(program_path).replace_extension(".ini");
  places.log_file = fs::path(program_path).replace_extension(".log");
  const fs::path folder = program_path.parent_path();
  places.firmware_folders = {folder, folder / kFirmwareFolderName};
  return places;
}

bool Exists(const PlacesSystem& system, const fs::path& path) {
  return system.exists && system.exists(path);
}

}  // namespace

DataPlaces FindDataPlaces(const fs::path& program_path, const PlacesSystem& system) {
  const fs::path marker = fs::path(program_path).replace_extension(kPortableMarkerExtension);
  if (Exists(system, marker)) {
    return Portable(program_path, "portable: " + marker.string() + " lies beside the program");
  }
  const fs::path bin = program_path.parent_path();
  const fs::path prefix = bin.parent_path();
  const fs::path shared = prefix / "share" / kPlacesFolderName;
  if (bin.filename() != kBinFolderName || !Exists(system, shared)) {
    return Portable(program_path, "portable: the program does not lie in PREFIX/" +
                                      std::string(kBinFolderName) + " beside PREFIX/share/" +
                                      kPlacesFolderName);
  }

  const std::optional<fs::path> home = HomeFolder(system);
  const std::optional<fs::path> config = XdgFolder(system, "XDG_CONFIG_HOME", home, ".config");
  const std::optional<fs::path> state = XdgFolder(system, "XDG_STATE_HOME", home, ".local/state");
  const std::optional<fs::path> data = XdgFolder(system, "XDG_DATA_HOME", home, ".local/share");
  if (!config || !state) {
    return Portable(program_path, "portable: the program lies in " + bin.string() +
                                      ", but no home folder is known for the user's files");
  }

  DataPlaces places;
  places.kind = PlacesKind::kInstalled;
  places.reason = "installed: the program lies in " + bin.string() + " beside " + shared.string() +
                  "; a file " + marker.string() + " makes it portable";
  places.settings_file = *config / kPlacesFolderName / kSettingsName;
  places.log_file = *state / kPlacesFolderName / kLogName;
  if (data) places.firmware_folders.push_back(*data / kPlacesFolderName / kFirmwareFolderName);
  places.firmware_folders.push_back(shared / kFirmwareFolderName);
  return places;
}

std::string DescribeDataPlaces(const DataPlaces& places) {
  std::string text = "Files (" + places.reason + "):\n";
  text += "  settings  " + places.settings_file.string() + "\n";
  text += "  log       " + places.log_file.string() + "\n";
  const char* label = "  firmware  ";
  for (const fs::path& folder : places.firmware_folders) {
    text += label + folder.string() + "\n";
    label = "            ";
  }
  return text;
}

}  // namespace zentor
