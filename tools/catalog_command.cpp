#include "tools/catalog_command.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/exit_codes.h"
#include "fwfile/approved_list.h"
#include "update/firmware_catalog.h"

namespace zentor::tool {
namespace {

using json = nlohmann::ordered_json;

const std::string kCatalogHelp =
    std::string(
        "Usage: zentor-tool catalog DIR... [--approved LIST] [--json]\n"
        "\n"
        "Lists every .zpk firmware file in the folders and their subfolders: state,\n"
        "family, version, image size, identification text and path, then the SHA-256\n"
        "of the file and of its image. The state of a file is\n"
        "  ok          it converts; the newest ok file of a family is its target,\n"
        "              marked '*'\n"
        "  broken      it does not convert (the reason is shown)\n"
        "  conflict    another file has the same family and version but another image;\n"
        "              neither is used\n"
        "  unapproved  with --approved: the list does not name its SHA-256; never a\n"
        "              target\n"
        "A file whose identification names no version is never a target.\n"
        "  --approved LIST\n"
        "              the approved list (the format sha256sum writes: 'HASH  NAME'\n"
        "              lines, '#' comments); a list that cannot be read approves no file\n"
        "  --json      one JSON object per file on standard output: path, family,\n"
        "              version, ident, image_size, file_sha256, image_sha256, state,\n"
        "              reason, target\n"
        "Exits with 1 when a folder cannot be read.\n"
        "Example: zentor-tool catalog /srv/firmware\n"
        "\n") +
    kExitStatusHelp;

std::string VersionText(const CatalogEntry& entry) {
  return entry.version ? entry.version->text : "-";
}

std::string Cell(const std::string& text) { return text.empty() ? "-" : Printable(text); }

}  // namespace

int RunCatalogCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  std::vector<std::string> folders;
  bool as_json = false;
  std::string approved_path;
  app.add_option("dir", folders);
  app.add_option("--approved", approved_path);
  app.add_flag("--json", as_json);
  const char* help = kCatalogHelp.c_str();
  if (auto code = ParseCommand(app, "catalog", args, help, context)) return *code;
  if (folders.empty()) return UsageError(context, "catalog", "give the catalog's folders");

  // The list as flash uses it: one that is named but cannot be read refuses
  // every file, and each file's reason says why.
  std::optional<ApprovedList> approved;
  if (app.count("--approved") != 0) approved = LoadApprovedList(approved_path, false);
  ApprovalCheck approval;
  if (approved) {
    approval = [&approved](const std::string& file_sha256) {
      return ApprovalRefusal(*approved, file_sha256);
    };
  }
  const Catalog catalog = ReadCatalog(folders, approval);
  for (const std::string& problem : catalog.problems) {
    std::fprintf(context.err, "zentor-tool catalog: cannot read %s\n", PrintablePath(problem).c_str());
  }
  if (as_json) {
    for (const CatalogEntry& entry : catalog.entries) {
      const json line = {
          {"path", entry.path},
          {"family", entry.family},
          {"version", entry.version ? json(entry.version->text) : json(nullptr)},
          {"ident", entry.ident},
          {"image_size", entry.image_size},
          {"file_sha256", entry.file_sha256},
          {"image_sha256", entry.image_sha256},
          {"state", CatalogStateText(entry.state)},
          {"reason", entry.reason},
          {"target", entry.target},
      };
      std::fprintf(context.out, "%s\n",
                   line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    }
  } else {
    size_t family_width = 6;
    size_t version_width = 7;
    size_t ident_width = 5;
    for (const CatalogEntry& entry : catalog.entries) {
      family_width = std::max(family_width, Cell(entry.family).size());
      version_width = std::max(version_width, VersionText(entry).size());
      ident_width = std::max(ident_width, Cell(entry.ident).size());
    }
    const int fw = static_cast<int>(family_width);
    const int vw = static_cast<int>(version_width);
    const int iw = static_cast<int>(ident_width);
    std::fprintf(context.out, "state        %-*s  %-*s  %6s  %-*s  file\n", fw, "family", vw,
                 "version", "size", iw, "ident");
    for (const CatalogEntry& entry : catalog.entries) {
      const std::string state =
          std::string(CatalogStateText(entry.state)) + (entry.target ? " *" : "");
      std::fprintf(context.out, "%-11s  %-*s  %-*s  %6llu  %-*s  %s\n", state.c_str(), fw,
                   Cell(entry.family).c_str(), vw, Printable(VersionText(entry)).c_str(),
                   static_cast<unsigned long long>(entry.image_size), iw,
                   Cell(entry.ident).c_str(), PrintablePath(entry.path).c_str());
      if (!entry.reason.empty()) {
        std::fprintf(context.out, "             %s\n", Printable(entry.reason).c_str());
      }
      if (!entry.file_sha256.empty()) {
        std::fprintf(context.out, "             file sha256  %s\n", entry.file_sha256.c_str());
      }
      if (!entry.image_sha256.empty()) {
        std::fprintf(context.out, "             image sha256 %s\n", entry.image_sha256.c_str());
      }
    }
  }
  return catalog.problems.empty() ? exit_code::kSuccess : exit_code::kFileNotFound;
}

}  // namespace zentor::tool
