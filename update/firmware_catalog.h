#pragma once

// A firmware catalog: one or more folders of .zpk files, subfolders
// included. Every file is read and converted once; a file's state says
// whether it can be written, and the newest usable file of a family is that
// family's target.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fwfile/firmware_identity.h"

namespace zentor {

enum class CatalogState {
  kOk,          // converts, and no other file of its family and version differs
  kBroken,      // does not convert (reason says why)
  kConflict,    // another file has the same family and version but another image
  kUnapproved,  // not on the approved list (reason says why)
};

// "ok", "broken", "conflict", "unapproved".
const char* CatalogStateText(CatalogState state);

struct CatalogEntry {
  std::string path;  // as found below the folder given
  std::string family;
  std::optional<FirmwareVersion> version;
  std::string ident;  // the file identification text
  uint64_t image_size = 0;
  uint32_t start_offset = 0;
  std::string file_sha256;   // empty when the file could not be read
  std::string image_sha256;  // empty when it does not convert
  CatalogState state = CatalogState::kOk;
  // Why the file is not usable, or why a usable one is never a target; empty
  // otherwise.
  std::string reason;
  bool target = false;  // the newest usable file of its family
};

struct Catalog {
  // Every .zpk file, ordered by path.
  std::vector<CatalogEntry> entries;
  // Folders that could not be read, with the reason ("FOLDER: reason").
  std::vector<std::string> problems;

  // The target of a family, or nothing when the catalog has no usable file
  // of it.
  const CatalogEntry* Target(std::string_view family) const;
};

// Why a file of this SHA-256 may not be written (not on the approved list,
// or the list cannot be used); nothing when it may.
using ApprovalCheck = std::function<std::optional<std::string>(const std::string& file_sha256)>;

// Reads every file whose name ends in ".zpk" (in any case) in the folders
// and their subfolders. Without an approval check every file that converts
// may be a target.
Catalog ReadCatalog(std::span<const std::string> folders, const ApprovalCheck& approval = {});

// The catalog of these files alone (a file named twice counts once), as
// ReadCatalog reads the files it finds: for a front-end whose firmware list
// holds the files of its folders without their subfolders.
Catalog ReadCatalogOfFiles(std::span<const std::string> files, const ApprovalCheck& approval = {});

// Where a module stands against the catalog's target of its family.
enum class ModuleStanding {
  kOutdated,        // older than the target
  kCurrent,         // the target's version
  kNewer,           // newer than the target
  kNoFirmware,      // the catalog has no target of its family
  kUnknownVersion,  // its identification names no version
};

// "outdated", "current", "newer", "no-firmware", "unknown-version".
const char* ModuleStandingText(ModuleStanding standing);

struct ModuleComparison {
  ModuleStanding standing = ModuleStanding::kNoFirmware;
  const CatalogEntry* target = nullptr;  // the family's target, when there is one
};

// The module's identification text against the catalog, by the family and
// version rule.
ModuleComparison CompareWithCatalog(const Catalog& catalog, std::string_view module_ident);

}  // namespace zentor
