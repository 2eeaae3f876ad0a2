#pragma once

// Where the window program keeps its settings file and its log, and which
// folders its firmware list reads. Two layouts:
//
// - portable: everything beside the program, as in a folder of its own that
//   the user may write (the settings and the log named after the program,
//   the firmware list from the program's folder and its firmware/ folder);
// - installed: the program in PREFIX/bin of a system install, whose folders
//   are not the user's; the settings go to $XDG_CONFIG_HOME/zentor/zentor.ini,
//   the log to $XDG_STATE_HOME/zentor/zentor.log, and the firmware list reads
//   the user's $XDG_DATA_HOME/zentor/firmware and then PREFIX/share/zentor/firmware.
//
// The rule: a file named like the program with the extension ".portable"
// (zentor.portable) beside the program makes it portable; otherwise a program
// in a folder named bin whose parent holds share/zentor is installed; any
// other program is portable. Unset, empty or relative XDG variables fall back
// to ~/.config, ~/.local/state and ~/.local/share.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentor {

enum class PlacesKind { kPortable, kInstalled };

struct DataPlaces {
  PlacesKind kind = PlacesKind::kPortable;
  // Why the rule chose the kind, in words for the user.
  std::string reason;
  std::filesystem::path settings_file;
  std::filesystem::path log_file;
  // The folders of the firmware list, in the order they are read; a bare
  // firmware file name is looked for in them in the same order.
  std::vector<std::filesystem::path> firmware_folders;
};

// What the rule reads of the system; the program fills it from the real one.
struct PlacesSystem {
  // An environment variable's value; nullopt when it is not set.
  std::function<std::optional<std::string>(std::string_view name)> variable;
  // Whether a file or folder exists at the path.
  std::function<bool(const std::filesystem::path&)> exists;
  // The user's home folder from the user database, for when HOME is not set.
  std::string account_home;
};

inline constexpr char kPortableMarkerExtension[] = ".portable";
inline constexpr char kPlacesFolderName[] = "zentor";

// The places for the program at program_path (an absolute path) under the
// rule above. Without any home folder to put the user's files in, the
// program stays portable.
DataPlaces FindDataPlaces(const std::filesystem::path& program_path, const PlacesSystem& system);

// The places and the rule, as lines for the program's --help.
std::string DescribeDataPlaces(const DataPlaces& places);

// The real environment, file system and user database.
PlacesSystem SystemPlaces();

enum class DataFolderError {
  kNone,
  kNotMade,     // the system refused to make a folder (detail: its reason)
  kNotAFolder,  // something other than a folder stands in a folder's place
};

struct DataFoldersResult {
  DataFolderError kind = DataFolderError::kNone;
  std::string detail;  // "cannot make FOLDER: REASON"

  bool ok() const { return kind == DataFolderError::kNone; }
};

// Creates the folders of the settings file and the log that do not exist
// yet, private to the user (mode 0700) as the XDG rules ask. Does nothing for
// a portable layout, whose folder is the program's.
DataFoldersResult MakeDataFolders(const DataPlaces& places);

}  // namespace zentor
