#include "update/file_search.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/path_text.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A folder listing's mask: '*' stands for any run of characters, '?' for one;
// letters match in either case.
bool MatchesMask(std::string_view name, std::string_view mask) {
  size_t n = 0;
  size_t m = 0;
  size_t star = std::string_view::npos;
  size_t star_n = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      // Let the last star take one more character.
      m = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = LastPathSeparator(path);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const size_t slash = LastPathSeparator(path);
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start || dot == name_start) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string ExpandFileName(const std::string& path) {
  std::error_code error;
  fs::path full(path);
  if (full.is_relative()) {
    const fs::path current = fs::current_path(error);
    if (!error) full = current / full;
  }
  const fs::path normal = full.lexically_normal();
  std::string text = PathText(normal);
  // A trailing separator names the folder itself; keep it only for a root
  // ("/", or "C:\" on Windows).
  if (text.size() > 1 && IsPathSeparator(text.back()) && normal != normal.root_path()) {
    text.pop_back();
  }
  return text;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

void FindFiles(const std::string& folder, const std::string& mask, std::vector<std::string>* list) {
  if (list == nullptr) return;
  std::string base = folder;
  if (!base.empty() && IsPathSeparator(base.back())) base.pop_back();
  base += static_cast<char>(fs::path::preferred_separator);
  std::error_code error;
  // The entries in the order the folder lists them; "." and ".." are never listed.
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::string name = PathText(it->path().filename());
    if (!MatchesMask(name, mask)) continue;
    list->push_back(ExpandFileName(base + name));
  }
}

std::vector<std::string> FirmwareList(const std::vector<std::string>& folders) {
  std::vector<std::string> paths;
  for (const std::string& folder : folders) FindFiles(folder, kFirmwareMask, &paths);
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const std::string& path : paths) names.push_back(path.substr(FolderOf(path).size()));
  return names;
}

std::optional<std::string> ResolveFirmwareFile(const std::string& text,
                                               const std::vector<std::string>& folders) {
  if (FileExists(text)) return text;
  for (const std::string& folder : folders) {
    const std::string separator = folder.empty() || IsPathSeparator(folder.back()) ? "" : "/";
    const std::string candidate = ExpandFileName(folder + separator + text);
    if (FileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string BrowseStartFolder(const std::string& file_text,
                              const std::vector<std::string>& folders) {
  if (const std::optional<std::string> found = ResolveFirmwareFile(file_text, folders)) {
    return FolderOf(ExpandFileName(*found));
  }
  std::string first_existing;
  for (const std::string& folder : folders) {
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) continue;
    std::vector<std::string> files;
    FindFiles(folder, kFirmwareMask, &files);
    if (!files.empty()) return folder;
    if (first_existing.empty()) first_existing = folder;
  }
  return first_existing;
}

std::string FileBoxText(const std::string& picked_path, const std::vector<std::string>& folders) {
  const std::string full = ExpandFileName(picked_path);
  const std::string name = full.substr(FolderOf(full).size());
  const std::optional<std::string> found = ResolveFirmwareFile(name, folders);
  if (found && ExpandFileName(*found) == full) return name;
  return picked_path;
}

}  // namespace zentor
