#include "update/firmware_catalog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/sha256.h"
#include "fwfile/firmware_image.h"
#include "fwfile/zpk_file.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

// A catalog file larger than this is no firmware file: not read whole.
constexpr uint64_t kMaxCatalogFileBytes = 16u * 1024u * 1024u;

bool IsZpkName(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".zpk";
}

// What the state of a file rests on besides its entry: the image, kept until
// the files of one family and version have been compared.
struct Read {
  CatalogEntry entry;
  std::vector<uint8_t> image;
};

Read ReadOne(const fs::path& path) {
  Read read;
  read.entry.path = path.generic_string();
  std::vector<uint8_t> file;
  std::error_code system;
  const FileReadError failed = ReadWholeFile(path, file, kMaxCatalogFileBytes, &system);
  if (failed != FileReadError::kNone) {
    read.entry.state = CatalogState::kBroken;
    read.entry.reason = FileReadErrorText(failed);
    if (system) read.entry.reason += " (" + system.message() + ")";
    return read;
  }
  read.entry.file_sha256 = Sha256Hex(file);
  // The header's texts are shown even for a file whose image is refused.
  if (const std::optional<FirmwareHeader> header = ParseFirmwareHeader(file)) {
    read.entry.family = FileFamily(*header);
    read.entry.version = FileVersion(*header);
    read.entry.ident = FirmwareIdentText(*header);
  }
  FirmwareResult<FirmwareImage> image = DecodeFirmware(file);
  if (!image.ok()) {
    read.entry.state = CatalogState::kBroken;
    read.entry.reason = FirmwareErrorText(image.error());
    return read;
  }
  read.entry.image_size = image->bytes.size();
  read.entry.start_offset = image->start_offset;
  read.entry.image_sha256 = image->image_sha256;
  read.image = std::move(image->bytes);
  if (read.entry.family.empty()) {
    read.entry.state = CatalogState::kBroken;
    read.entry.reason = "the file names no firmware";
  }
  return read;
}

bool SameImage(const Read& a, const Read& b) {
  return a.entry.start_offset == b.entry.start_offset && a.image == b.image;
}

void MarkConflicts(std::vector<Read>& files) {
  // The usable files of one family, in path order.
  std::map<std::string, std::vector<Read*>> families;
  for (Read& file : files) {
    if (file.entry.state == CatalogState::kOk && file.entry.version) {
      families[file.entry.family].push_back(&file);
    }
  }
  for (auto& [family, members] : families) {
    for (size_t i = 0; i < members.size(); ++i) {
      for (size_t j = i + 1; j < members.size(); ++j) {
        Read& a = *members[i];
        Read& b = *members[j];
        if (CompareVersions(*a.entry.version, *b.entry.version) != 0 || SameImage(a, b)) continue;
        for (Read* one : {&a, &b}) {
          const Read& other = one == &a ? b : a;
          if (one->entry.reason.empty()) {
            one->entry.reason = "another image of " + family + " " + one->entry.version->text +
                                ": " + other.entry.path;
          }
        }
        a.entry.state = CatalogState::kConflict;
        b.entry.state = CatalogState::kConflict;
      }
    }
  }
}

void MarkTargets(std::vector<CatalogEntry>& entries) {
  std::map<std::string, CatalogEntry*> newest;
  for (CatalogEntry& entry : entries) {
    if (entry.state != CatalogState::kOk || !entry.version) continue;
    CatalogEntry*& best = newest[entry.family];
    // In path order: of equal versions (the same image) the first one.
    if (best == nullptr || CompareVersions(*entry.version, *best->version) > 0) best = &entry;
  }
  for (auto& [family, entry] : newest) entry->target = true;
}

void ReadFiles(std::vector<fs::path> paths, const ApprovalCheck& approval, Catalog& catalog) {
  std::sort(paths.begin(), paths.end());
  // A file reached through two of the folders given is listed once.
  std::set<fs::path> seen;
  std::erase_if(paths, [&](const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return !seen.insert(error ? path : canonical).second;
  });

  std::vector<Read> files;
  files.reserve(paths.size());
  for (const fs::path& path : paths) {
    Read read = ReadOne(path);
    if (read.entry.state == CatalogState::kOk && approval) {
      if (std::optional<std::string> refused = approval(read.entry.file_sha256)) {
        read.entry.state = CatalogState::kUnapproved;
        read.entry.reason = *refused;
      }
    }
    if (read.entry.state == CatalogState::kOk && !read.entry.version) {
      read.entry.reason = "its identification names no version: never a target";
    }
    files.push_back(std::move(read));
  }
  MarkConflicts(files);
  for (Read& file : files) catalog.entries.push_back(std::move(file.entry));
  MarkTargets(catalog.entries);
}

}  // namespace

const char* CatalogStateText(CatalogState state) {
  switch (state) {
    case CatalogState::kOk:
      return "ok";
    case CatalogState::kBroken:
      return "broken";
    case CatalogState::kConflict:
      return "conflict";
    case CatalogState::kUnapproved:
      return "unapproved";
  }
  return "broken";
}

const CatalogEntry* Catalog::Target(std::string_view family) const {
  for (const CatalogEntry& entry : entries) {
    if (entry.target && entry.family == family) return &entry;
  }
  return nullptr;
}

Catalog ReadCatalog(std::span<const std::string> folders, const ApprovalCheck& approval) {
  Catalog catalog;
  std::vector<fs::path> paths;
  for (const std::string& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      catalog.problems.push_back(folder + ": " +
                                 (error ? error.message() : std::string("not a folder")));
      continue;
    }
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::error_code type_error;
      if (it->is_regular_file(type_error) && IsZpkName(it->path())) paths.push_back(it->path());
    }
    if (error) catalog.problems.push_back(folder + ": " + error.message());
  }
  ReadFiles(std::move(paths), approval, catalog);
  return catalog;
}

Catalog ReadCatalogOfFiles(std::span<const std::string> files, const ApprovalCheck& approval) {
  Catalog catalog;
  ReadFiles(std::vector<fs::path>(files.begin(), files.end()), approval, catalog);
  return catalog;
}

const char* ModuleStandingText(ModuleStanding standing) {
  switch (standing) {
    case ModuleStanding::kOutdated:
      return "outdated";
    case ModuleStanding::kCurrent:
      return "current";
    case ModuleStanding::kNewer:
      return "newer";
    case ModuleStanding::kNoFirmware:
      return "no-firmware";
    case ModuleStanding::kUnknownVersion:
      return "unknown-version";
  }
  return "no-firmware";
}

ModuleComparison CompareWithCatalog(const Catalog& catalog, std::string_view module_ident) {
  ModuleComparison comparison;
  comparison.target = catalog.Target(IdentFamily(module_ident));
  const std::optional<FirmwareVersion> version = IdentVersion(module_ident);
  if (comparison.target == nullptr) {
    comparison.standing = ModuleStanding::kNoFirmware;
  } else if (!version) {
    comparison.standing = ModuleStanding::kUnknownVersion;
  } else {
    const int order = CompareVersions(*version, *comparison.target->version);
    comparison.standing = order < 0    ? ModuleStanding::kOutdated
                          : order == 0 ? ModuleStanding::kCurrent
                                       : ModuleStanding::kNewer;
  }
  return comparison;
}

}  // namespace zentor
