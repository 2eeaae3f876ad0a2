#include "shell/file_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace zentor {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start || dot == name_start) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string ExpandFileName(const std::string& path) {
  std::error_code error;
  std::filesystem::path full(path);
  if (full.is_relative()) {
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) full = current / full;
  }
  std::string text = full.lexically_normal().string();
  // A trailing separator names the folder itself; keep it only for the root.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void FindFiles(const std::string& folder, const std::string& mask, std::vector<std::string>* list) {
  if (list == nullptr) return;
  std::string base = folder;
  if (!base.empty() && base.back() == '/') base.pop_back();
  base += '/';
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    list->push_back(ExpandFileName(base + name));
  }
  ::closedir(dir);
}

std::optional<std::string> ResolveFirmwareFile(const std::string& text,
                                               const std::vector<std::string>& folders) {
  if (FileExists(text)) return text;
  for (const std::string& folder : folders) {
    const std::string separator = folder.empty() || folder.back() == '/' ? "" : "/";
    const std::string candidate = ExpandFileName(folder + separator + text);
    if (FileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace zentor
