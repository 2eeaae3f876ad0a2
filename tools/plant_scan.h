#pragma once

// A plant against a firmware catalog: the CPMs a command names (arguments
// and a --cpms file), every module behind them read as the scan reads it,
// CPMs in parallel and the slots of one CPM one after the other, and each
// module's state against the catalog's target of its family. What the
// outdated and update commands share.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "plccom/link_services.h"
#include "update/cpm_link.h"
#include "fwfile/approved_list.h"
#include "tools/tool_args.h"
#include "update/firmware_catalog.h"

namespace zentor::tool {

// Where a module stands: the catalog's standing, or why it could not be
// compared.
enum class PlantState {
  kOutdated,
  kCurrent,
  kNewer,
  kNoFirmware,
  kUnknownVersion,
  kUnreadable,   // the identification could not be read
  kUnreachable,  // the CPM could not be read (the row stands for the CPM)
};

// "outdated", "current", "newer", "no-firmware", "unknown-version",
// "unreadable", "unreachable".
const char* PlantStateText(PlantState state);

struct PlantRow {
  CpmLink cpm;
  // The slot, the module's identification (trailing blanks removed), its
  // family and version; none for an unreachable CPM.
  std::optional<FlashSlot> slot;
  std::optional<std::string> ident;
  std::optional<std::string> family;
  std::optional<std::string> version;
  PlantState state = PlantState::kUnreachable;
  // The catalog's target of the module's family, when there is one.
  const CatalogEntry* target = nullptr;
  // Why the module could not be compared or the CPM not be read; empty for
  // outdated, current and newer.
  std::string reason;
  // An unreachable row: 3 (not reachable, or it stopped answering) or 2
  // (answers but not ready); 0 otherwise.
  int exit_code = 0;
};

// The CPMs a command names, or why they cannot be used.
struct CpmList {
  std::vector<CpmLink> cpms;
  std::string error;  // empty when every one is a CPM

  bool ok() const { return error.empty(); }
};

// The CPMs of the arguments and of the --cpms file's text (one a line,
// blank lines and '#' comments skipped), in that order, each once; the
// error names the argument or the file's line that is no CPM.
CpmList CollectCpms(std::span<const std::string> arguments, std::string_view file_name,
                    std::string_view file_text);

// The same with the --cpms file read first (none: "" for file); the error
// also says when the file cannot be read.
CpmList ReadCpmList(std::span<const std::string> arguments, const std::string& file);

struct PlantScanSettings {
  RackRange racks;
  // CPMs (channels) read at the same time.
  size_t workers = 1;
  // Why a serial port or the USB driver cannot serve, "" when it can.
  std::function<std::string(const CpmLink&)> link_problem;
};

// Scans every CPM (up to workers channels at the same time; CPMs that share
// a serial port or the USB adapter one after the other) and compares each
// module with the catalog. The rows in the CPMs' order, slots in order; a
// CPM that could not be read is one unreachable row (after the rows of the
// slots read before it stopped answering).
std::vector<PlantRow> ScanPlant(const std::vector<CpmLink>& cpms, const Catalog& catalog,
                                const PlantScanSettings& settings, const LinkServices& links,
                                Clock& clock);

// 0 when every CPM was read; 3 when one could not be reached, else 2 when
// one answered but was not ready.
int PlantExitCode(const std::vector<PlantRow>& rows);

// The row as the JSON line of outdated --json: cpm, port, rack, pos, ident,
// family, version, target_version, firmware, state, reason (null where a
// value does not apply).
nlohmann::ordered_json PlantRowJson(const PlantRow& row);

// The object as one JSON line on out (texts that are not UTF-8 keep their
// valid parts).
void PrintJsonLine(std::FILE* out, const nlohmann::ordered_json& object);

// The catalog's files that are not used (broken, conflict, unapproved), one
// line each on err, and the folders that could not be read; the folders
// make the command end (true when they do).
bool SayCatalogProblems(const Catalog& catalog, const std::string& command, std::FILE* err);

// The options outdated and update share: the CPMs (arguments and --cpms),
// the catalog's folders, the racks, the channels at a time, the approved
// list, JSON.
struct PlantOptions {
  std::vector<std::string> cpms;
  std::string cpm_file;
  std::vector<std::string> catalog;
  std::string racks = "0-4";
  std::string jobs;
  std::string approved;
  bool json = false;
};
void AddPlantOptions(CLI::App& app, PlantOptions& options);

// The help's lines of the CPMs, the catalog and the racks, the same in
// outdated and update (descriptions from column 18).
inline constexpr char kPlantOptionsHelp[] =
    "  CPM             ADDR or ADDR:PORT (Ethernet, port 61682 by default),\n"
    "                  COMn:RATE:STATION (serial port COM1..COM6), U:STATION (USB)\n"
    "  --cpms FILE     more CPMs, one a line ('#' begins a comment)\n"
    "  --catalog DIR...\n"
    "                  the catalog's folders, their subfolders included (a word\n"
    "                  after it that is no folder but a CPM is a CPM)\n"
    "  --racks A-B     the racks to read, 0 <= A <= B <= 4 (default 0-4)\n";

// What the shared options give once checked and read.
struct Plant {
  std::vector<CpmLink> cpms;
  Catalog catalog;
  PlantScanSettings settings;
  // The channels asked for at once (--jobs, or every one): what the writes
  // of an update ask for too.
  size_t jobs = 0;
  // The approved list when --approved names one (a list that cannot be read
  // refuses every file).
  std::optional<ApprovedList> approved;
};

// Checks the options, reads the CPM list and the catalog (its unused files
// and unreadable folders said on err); nothing when the command goes on,
// otherwise its exit code: 64 for a usage error, 1 when a catalog folder
// cannot be read.
std::optional<int> PreparePlant(const CLI::App& app, const PlantOptions& options,
                                const std::string& command, const ToolContext& context,
                                Plant& plant);

}  // namespace zentor::tool
