#include "tools/plant_scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/exit_codes.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "fwfile/firmware_identity.h"
#include "tools/channel_jobs.h"
#include "tools/fleet_scan.h"
#include "tools/link_words.h"
#include "tools/tool_args.h"
#include "update/module_reading.h"
#include "update/outcome_exit_code.h"

namespace zentor::tool {
namespace {

using json = nlohmann::ordered_json;

// A list of CPMs is a few lines per CPM; far more is not one.
constexpr uint64_t kCpmListMaxBytes = 4u << 20;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

void AddOnce(std::vector<CpmLink>& cpms, const CpmLink& cpm) {
  if (std::find(cpms.begin(), cpms.end(), cpm) == cpms.end()) cpms.push_back(cpm);
}

PlantRow Unreachable(const CpmLink& cpm, std::string reason, int code) {
  PlantRow row;
  row.cpm = cpm;
  row.state = PlantState::kUnreachable;
  row.reason = std::move(reason);
  row.exit_code = code;
  return row;
}

PlantRow ModuleRow(const CpmLink& cpm, const SlotReading& reading, const Catalog& catalog) {
  PlantRow row;
  row.cpm = cpm;
  row.slot = reading.shown;
  if (reading.state == SlotState::kUnreadable) {
    row.state = PlantState::kUnreadable;
    row.reason = "the identification could not be read (an answer of " +
                 std::to_string(reading.answer_length) + " bytes)";
    return row;
  }
  row.ident = reading.text;
  row.family = IdentFamily(reading.text);
  if (const auto version = IdentVersion(reading.text)) row.version = version->text;
  const ModuleComparison comparison = CompareWithCatalog(catalog, reading.text);
  row.target = comparison.target;
  switch (comparison.standing) {
    case ModuleStanding::kOutdated:
      row.state = PlantState::kOutdated;
      break;
    case ModuleStanding::kCurrent:
      row.state = PlantState::kCurrent;
      break;
    case ModuleStanding::kNewer:
      row.state = PlantState::kNewer;
      break;
    case ModuleStanding::kNoFirmware:
      row.state = PlantState::kNoFirmware;
      row.reason = "the catalog has no usable file of the family '" + *row.family + "'";
      break;
    case ModuleStanding::kUnknownVersion:
      row.state = PlantState::kUnknownVersion;
      row.reason = "the identification names no version";
      break;
  }
  return row;
}

// The rows of one CPM's scan.
std::vector<PlantRow> RowsOf(const CpmScan& scanned, const Catalog& catalog) {
  const CpmLink& cpm = scanned.cpm;
  std::vector<PlantRow> rows;
  if (!scanned.problem.empty()) {
    rows.push_back(Unreachable(cpm, "CPM not reachable: " + scanned.problem,
                               exit_code::kCpmNotReachable));
    return rows;
  }
  for (const SlotReading& reading : scanned.scan.slots) {
    if (reading.state == SlotState::kModule || reading.state == SlotState::kUnreadable) {
      rows.push_back(ModuleRow(cpm, reading, catalog));
    }
  }
  if (!scanned.scan.result.ok()) {
    rows.push_back(Unreachable(cpm, LinkFailureText(cpm, scanned.scan.result, FlashSlot{}),
                               OutcomeExitCode(scanned.scan.result.outcome, RunPurpose::kRead)));
  }
  return rows;
}

}  // namespace

const char* PlantStateText(PlantState state) {
  switch (state) {
    case PlantState::kOutdated:
      return "outdated";
    case PlantState::kCurrent:
      return "current";
    case PlantState::kNewer:
      return "newer";
    case PlantState::kNoFirmware:
      return "no-firmware";
    case PlantState::kUnknownVersion:
      return "unknown-version";
    case PlantState::kUnreadable:
      return "unreadable";
    case PlantState::kUnreachable:
      return "unreachable";
  }
  return "unreachable";
}

CpmList CollectCpms(std::span<const std::string> arguments, std::string_view file_name,
                    std::string_view file_text) {
  CpmList list;
  for (const std::string& argument : arguments) {
    const LinkTextResult<CpmLink> cpm = ParseCpmLink(argument);
    if (!cpm.ok()) {
      list.error = "'" + Printable(argument) + "' is no CPM: " + cpm.error().detail;
      return list;
    }
    AddOnce(list.cpms, *cpm);
  }
  size_t number = 0;
  size_t start = 0;
  while (start < file_text.size()) {
    size_t end = file_text.find('\n', start);
    if (end == std::string_view::npos) end = file_text.size();
    std::string_view line = file_text.substr(start, end - start);
    start = end + 1;
    ++number;
    // A comment may also follow the CPM on its line.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const LinkTextResult<CpmLink> cpm = ParseCpmLink(line);
    if (!cpm.ok()) {
      list.error =
          std::string(file_name) + " line " + std::to_string(number) + ": " + cpm.error().detail;
      return list;
    }
    AddOnce(list.cpms, *cpm);
  }
  return list;
}

CpmList ReadCpmList(std::span<const std::string> arguments, const std::string& file) {
  std::string text;
  if (!file.empty()) {
    std::error_code detail;
    const FileReadError read = ReadWholeFile(file, text, kCpmListMaxBytes, &detail);
    if (read != FileReadError::kNone) {
      CpmList list;
      list.error = "cannot read the CPM list '" + PrintablePath(file) +
                   "': " + FileReadErrorText(read);
      if (detail) list.error += " (" + detail.message() + ")";
      return list;
    }
  }
  return CollectCpms(arguments, PrintablePath(file), text);
}

std::vector<PlantRow> ScanPlant(const std::vector<CpmLink>& cpms, const Catalog& catalog,
                                const PlantScanSettings& settings, const LinkServices& links,
                                Clock& clock) {
  const FleetScanServices services{links, clock, settings.link_problem, {}};
  std::vector<PlantRow> rows;
  for (const CpmScan& scanned : ScanCpms(cpms, settings.racks, settings.workers, services)) {
    for (PlantRow& row : RowsOf(scanned, catalog)) rows.push_back(std::move(row));
  }
  return rows;
}

int PlantExitCode(const std::vector<PlantRow>& rows) {
  int code = exit_code::kSuccess;
  for (const PlantRow& row : rows) {
    if (row.state != PlantState::kUnreachable) continue;
    if (row.exit_code == exit_code::kCpmNotReachable) return exit_code::kCpmNotReachable;
    code = row.exit_code;
  }
  return code;
}

json PlantRowJson(const PlantRow& row) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
  };
  json object;
  object["cpm"] = row.cpm.Name();
  object["port"] = row.cpm.kind == CpmLinkKind::kEthernet ? json(row.cpm.port) : json(nullptr);
  object["rack"] = row.slot ? json(row.slot->rack) : json(nullptr);
  object["pos"] = row.slot ? json(row.slot->position) : json(nullptr);
  object["ident"] = text(row.ident);
  object["family"] = text(row.family);
  object["version"] = text(row.version);
  const bool targeted = row.target != nullptr && row.state != PlantState::kNoFirmware;
  object["target_version"] =
      targeted && row.target->version ? json(row.target->version->text) : json(nullptr);
  object["firmware"] = targeted ? json(row.target->path) : json(nullptr);
  object["state"] = PlantStateText(row.state);
  object["reason"] = row.reason;
  return object;
}

void PrintJsonLine(std::FILE* out, const json& object) {
  std::fprintf(out, "%s\n", object.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

bool SayCatalogProblems(const Catalog& catalog, const std::string& command, std::FILE* err) {
  for (const CatalogEntry& entry : catalog.entries) {
    if (entry.state == CatalogState::kOk) continue;
    std::fprintf(err, "zentor-tool %s: not used: %s (%s: %s)\n", command.c_str(),
                 PrintablePath(entry.path).c_str(), CatalogStateText(entry.state),
                 Printable(entry.reason).c_str());
  }
  for (const std::string& problem : catalog.problems) {
    std::fprintf(err, "zentor-tool %s: cannot read the catalog folder %s\n", command.c_str(),
                 PrintablePath(problem).c_str());
  }
  return !catalog.problems.empty();
}

void AddPlantOptions(CLI::App& app, PlantOptions& options) {
  app.add_option("cpm", options.cpms);
  app.add_option("--cpms", options.cpm_file);
  app.add_option("--catalog", options.catalog);
  app.add_option("--racks", options.racks);
  app.add_option("--jobs", options.jobs);
  app.add_option("--approved", options.approved);
  app.add_flag("--json", options.json);
}

std::optional<int> PreparePlant(const CLI::App& app, const PlantOptions& options,
                                const std::string& command, const ToolContext& context,
                                Plant& plant) {
  const auto usage = [&](const std::string& error) {
    return UsageError(context, command, error);
  };
  // --catalog takes the words after it: one that is no folder but a CPM
  // was meant as a CPM ("--catalog /srv/fw 10.0.0.5").
  std::vector<std::string> cpm_texts = options.cpms;
  std::vector<std::string> catalog_folders;
  for (const std::string& word : options.catalog) {
    std::error_code folder_error;
    if (!std::filesystem::is_directory(word, folder_error) && ParseCpmLink(word).ok()) {
      cpm_texts.push_back(word);
    } else {
      catalog_folders.push_back(word);
    }
  }
  const CpmList list = ReadCpmList(cpm_texts, options.cpm_file);
  if (!list.ok()) return usage(list.error);
  if (list.cpms.empty()) return usage("give the CPMs (as arguments or with --cpms FILE)");
  if (catalog_folders.empty()) return usage("give the catalog's folders with --catalog DIR...");
  const LinkTextResult<RackRange> racks = ParseRackRange(options.racks);
  if (!racks.ok()) return usage("--racks: " + racks.error().detail);
  size_t jobs = kMaxJobs;
  if (app.count("--jobs") != 0) {
    const std::optional<size_t> asked = ParseJobs(options.jobs);
    if (!asked) return usage(JobsError());
    jobs = *asked;
  }
  plant.jobs = jobs;
  plant.cpms = list.cpms;
  plant.settings.racks = *racks;
  // Fewer CPMs at once when the open files would not suffice: said once.
  const ChannelsAtOnce at_once = DecideChannelsAtOnce(CountScanChannels(plant.cpms), jobs,
                                                      kFilesPerReadingChannel, context.open_files);
  if (!at_once.note.empty()) {
    std::fprintf(context.err, "zentor-tool %s: %s\n", command.c_str(), at_once.note.c_str());
    std::fflush(context.err);
  }
  plant.settings.workers = std::max<size_t>(at_once.workers, 1);
  plant.settings.link_problem = context.link_problem;
  if (app.count("--approved") != 0) plant.approved = LoadApprovedList(options.approved, false);
  ApprovalCheck approval;
  if (plant.approved) {
    approval = [list = &*plant.approved](const std::string& file_sha256) {
      return ApprovalRefusal(*list, file_sha256);
    };
  }
  // Absolute, so the rows, the plan and the history name the files wherever
  // they are read from.
  std::vector<std::string> folders;
  for (const std::string& folder : catalog_folders) {
    std::error_code absolute_error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, absolute_error);
    folders.push_back(absolute_error ? folder : PathText(absolute.lexically_normal()));
  }
  plant.catalog = ReadCatalog(folders, approval);
  if (SayCatalogProblems(plant.catalog, command, context.err)) {
    std::fprintf(context.err, "zentor-tool %s: nothing read\n", command.c_str());
    return exit_code::kFileNotFound;
  }
  return std::nullopt;
}

}  // namespace zentor::tool
