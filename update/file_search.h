#pragma once

// The program's own path and the names derived from it, the firmware list's
// folder listing, and the search for the firmware file named in the window.

#include <optional>
#include <string>
#include <vector>

namespace zentor {

inline constexpr char kFirmwareMask[] = "*.zpk";

// The path's folder part with its final separator ("" for a bare name).
// Either separator counts where the system has two (Windows).
std::string FolderOf(const std::string& path);

// The path with the extension of its file name replaced (or added) by ext,
// which includes the dot.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// The path made absolute from the current folder, with "." and ".." parts and
// repeated separators resolved in the text.
std::string ExpandFileName(const std::string& path);

// True when the path names an existing file that is not a folder.
bool FileExists(const std::string& path);

// Appends the expanded full path of every entry of folder whose name matches
// mask (letter case ignored, folders included, "." and ".." skipped), in the
// order of the folder listing. Does nothing when list is null.
void FindFiles(const std::string& folder, const std::string& mask, std::vector<std::string>* list);

// The firmware list: the names (no folder) of the .zpk files of each folder in
// turn (in a portable folder the program's folder, then its "firmware/"), each
// in the folder's listing order.
std::vector<std::string> FirmwareList(const std::vector<std::string>& folders);

// The firmware file for the text of the file box: the text itself when it
// names an existing file, else the first of the firmware list's folders (in
// a portable folder the program's folder, then its "firmware/") in which the
// text names one, expanded. nullopt when none exists.
std::optional<std::string> ResolveFirmwareFile(const std::string& text,
                                               const std::vector<std::string>& folders);

// Where a file dialog for the firmware file starts: the folder of the file
// the box names, when ResolveFirmwareFile finds it; else the first of the
// firmware list's folders that holds a .zpk file (in a portable folder with
// the samples: its "firmware/"); else the first that exists; else "".
std::string BrowseStartFolder(const std::string& file_text,
                              const std::vector<std::string>& folders);

// What the file box shows for a file picked in a dialog: its bare name when
// that name finds this very file (it lies in a firmware folder, and no file
// of the name comes before it), else the path as picked.
std::string FileBoxText(const std::string& picked_path, const std::vector<std::string>& folders);

}  // namespace zentor
