#include "tools/plant_scan.h"

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/exit_codes.h"
#include "base/file_io.h"
#include "base/number_text.h"
#include "base/path_text.h"
#include "fwfile/firmware_identity.h"
#include "tools/link_words.h"
#include "tools/tool_args.h"
#include "update/module_reading.h"
#include "update/outcome_exit_code.h"

namespace zentor::tool {
namespace {

using json = nlohmann::ordered_json;

// As flash --plan takes --jobs.
constexpr int64_t kMaxPlantJobs = 64;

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

// The rows of one CPM.
std::vector<PlantRow> ScanOne(const CpmLink& cpm, const Catalog& catalog,
                              const PlantScanSettings& settings, const std::string& link_problem,
                              const LinkServices& links, Clock& clock) {
  std::vector<PlantRow> rows;
  if (!link_problem.empty()) {
    rows.push_back(Unreachable(cpm, "CPM not reachable: " + link_problem,
                               exit_code::kCpmNotReachable));
    return rows;
  }
  const ScanResult scan = ScanRacks(cpm, settings.racks, links, clock);
  for (const SlotReading& reading : scan.slots) {
    if (reading.state == SlotState::kModule || reading.state == SlotState::kUnreadable) {
      rows.push_back(ModuleRow(cpm, reading, catalog));
    }
  }
  if (!scan.result.ok()) {
    rows.push_back(Unreachable(cpm, LinkFailureText(cpm, scan.result, FlashSlot{}),
                               OutcomeExitCode(scan.result.outcome, RunPurpose::kRead)));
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
  std::string error;
  for (const std::string& argument : arguments) {
    const std::optional<CpmLink> cpm = ParseCpmLink(argument, &error);
    if (!cpm) {
      list.error = "'" + Printable(argument) + "' is no CPM: " + error;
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
    const std::optional<CpmLink> cpm = ParseCpmLink(line, &error);
    if (!cpm) {
      list.error = std::string(file_name) + " line " + std::to_string(number) + ": " + error;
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
  // CPMs that share a channel (a serial port, the USB adapter) are read by
  // one worker in turn, as the plan engine writes them.
  std::vector<std::vector<size_t>> channels;
  std::map<std::string, size_t> channel_index;
  for (size_t k = 0; k < cpms.size(); ++k) {
    const auto [it, fresh] = channel_index.try_emplace(cpms[k].ChannelKey(), channels.size());
    if (fresh) channels.emplace_back();
    channels[it->second].push_back(k);
  }
  std::vector<std::vector<PlantRow>> per_cpm(cpms.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    while (true) {
      const size_t index = next.fetch_add(1);
      if (index >= channels.size()) break;
      const std::vector<size_t>& channel = channels[index];
      const std::string problem =
          settings.link_problem ? settings.link_problem(cpms[channel.front()]) : std::string();
      for (size_t k : channel) {
        per_cpm[k] = ScanOne(cpms[k], catalog, settings, problem, links, clock);
      }
    }
  };
  const size_t workers = std::min(std::max<size_t>(settings.jobs, 1), channels.size());
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();

  std::vector<PlantRow> rows;
  for (std::vector<PlantRow>& some : per_cpm) {
    for (PlantRow& row : some) rows.push_back(std::move(row));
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
  const CpmList list = ReadCpmList(options.cpms, options.cpm_file);
  if (!list.ok()) return usage(list.error);
  if (list.cpms.empty()) return usage("give the CPMs (as arguments or with --cpms FILE)");
  if (options.catalog.empty()) return usage("give the catalog's folders with --catalog DIR...");
  std::string error;
  const std::optional<RackRange> racks = ParseRackRange(options.racks, &error);
  if (!racks) return usage("--racks: " + error);
  if (app.count("--jobs") != 0) {
    const std::optional<int64_t> jobs = ParseInteger(options.jobs, 1, kMaxPlantJobs);
    if (!jobs) return usage("--jobs needs a number from 1 to " + std::to_string(kMaxPlantJobs));
    plant.settings.jobs = static_cast<size_t>(*jobs);
  }
  plant.cpms = list.cpms;
  plant.settings.racks = *racks;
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
  for (const std::string& folder : options.catalog) {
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
