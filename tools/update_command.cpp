#include "tools/update_command.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "base/exit_codes.h"
#include "tools/channel_jobs.h"
#include "tools/flash_report.h"
#include "tools/plan_execution.h"
#include "tools/plant_scan.h"

namespace zentor::tool {
namespace {

using json = nlohmann::ordered_json;

const std::string kUpdateHelp =
    std::string(
        "Usage: zentor-tool update CPM... [--cpms FILE] --catalog DIR... [OPTIONS]\n"
        "\n"
        "Reads every module behind the CPMs as 'outdated' does, takes as targets the\n"
        "modules older than the catalog's target of their family, prints them as a\n"
        "table (CPM, slot, module, from -> to, file; every module left says why), and\n"
        "writes them with the plan engine of 'flash --plan': CPMs in parallel, modules\n"
        "behind one CPM, on one serial port or on the USB adapter one after the other,\n"
        "each module's identification verified after its write, the log, the history\n"
        "and the report as a plan writes them. On a terminal it first asks\n"
        "\"Write N modules? [y/N]\". Never written: a module whose identification\n"
        "names no version, cannot be read, or whose family the catalog has no file of.\n") +
    kPlantOptionsHelp +
    std::string(
        "  --only FAMILY,...\n"
        "                  only modules of these families (the first word of the\n"
        "                  identification, exactly)\n"
        "  --allow-older   also write a module newer than the catalog's target: the\n"
        "                  target is written back\n"
        "  --allow-reinstall\n"
        "                  also write a module that runs the target's version\n"
        "  --dry-run       stop after the table; nothing is written\n"
        "  --yes           write without asking; needed when standard input is no\n"
        "                  terminal (else exit 64)\n"
        "  --write-plan FILE\n"
        "                  write the targets as a plan for 'zentor-tool flash --plan'\n"
        "                  and stop; nothing is written into a module\n"
        "  --report FILE   append one JSON line per target as it ends, as flash --plan\n"
        "  --resume REPORT skip the targets that REPORT records as written or current\n"
        "  --approved LIST only files whose SHA-256 the list names are targets, and the\n"
        "                  run checks every file against it as flash does\n"
        "  --log FILE      the log file instead of the one 'zentor-tool --help' names\n"
        "  --history FILE  the history of writes instead of zentor-history.jsonl\n"
        "  --json          JSON lines on standard output: one per module (kind\n"
        "                  \"module\", the fields of outdated --json, action write or\n"
        "                  leave, why), then one per target as it ends (kind \"target\",\n"
        "                  the fields of the flash report); the table goes to standard\n"
        "                  error\n") +
    JobsHelp(18) +
    std::string(
        "\n"
        "Ctrl-C (SIGINT) or SIGTERM while modules are written: the first starts no new\n"
        "target, the second stops each running one at its next safe point.\n"
        "\n"
        "Exits with 0 when every target was written or nothing was out of date, 4 when\n"
        "any target failed or a record was lost, 3 when a CPM could not be reached (2\n"
        "when it answered but was not ready; the others are still updated), 1 when a\n"
        "catalog folder cannot be read, 64 for a usage error, 130 after an\n"
        "interruption. A second update right after a successful one writes nothing.\n"
        "Example: zentor-tool update 10.0.0.5 10.0.0.6 --catalog /srv/firmware --dry-run\n"
        "\n") +
    kExitStatusHelp;

struct UpdateOptions {
  PlantOptions plant;
  std::string only;
  std::string write_plan;
  PlanFileOptions files;
  bool allow_older = false;
  bool allow_reinstall = false;
  bool dry_run = false;
  bool yes = false;
};

// What becomes of one module row.
struct Decision {
  const PlantRow* row = nullptr;
  bool write = false;
  std::string why;  // why it is left; "" for a write
};

std::set<std::string> Families(const std::string& text) {
  std::set<std::string> families;
  std::stringstream list(text);
  for (std::string family; std::getline(list, family, ',');) {
    family.erase(0, family.find_first_not_of(' '));
    family.erase(family.find_last_not_of(' ') + 1);
    if (!family.empty()) families.insert(family);
  }
  return families;
}

Decision Decide(const PlantRow& row, const UpdateOptions& options,
                const std::set<std::string>& only) {
  Decision decision{&row, false, ""};
  switch (row.state) {
    case PlantState::kUnreachable:
      decision.why = row.reason;
      return decision;
    case PlantState::kUnreadable:
      decision.why = "identification not read";
      return decision;
    default:
      break;
  }
  if (!only.empty() && (!row.family || only.count(*row.family) == 0)) {
    decision.why = "not in --only";
    return decision;
  }
  switch (row.state) {
    case PlantState::kOutdated:
      decision.write = true;
      break;
    case PlantState::kCurrent:
      decision.write = options.allow_reinstall;
      if (!decision.write) decision.why = "current";
      break;
    case PlantState::kNewer:
      decision.write = options.allow_older;
      if (!decision.write) decision.why = "newer than the catalog";
      break;
    case PlantState::kNoFirmware:
      decision.why = "no firmware of its family";
      break;
    case PlantState::kUnknownVersion:
      decision.why = "identification names no version";
      break;
    case PlantState::kUnreadable:
    case PlantState::kUnreachable:
      break;
  }
  return decision;
}

json ModuleJson(const Decision& decision) {
  const json row = PlantRowJson(*decision.row);
  json object;
  object["kind"] = "module";
  for (auto it = row.begin(); it != row.end(); ++it) object[it.key()] = *it;
  object["action"] = decision.write ? "write" : "leave";
  object["why"] = decision.why;
  return object;
}

void PrintTable(const std::vector<Decision>& decisions, std::FILE* out) {
  std::vector<std::vector<std::string>> table;
  table.push_back({"cpm", "slot", "module", "action", "from -> to", "file / why"});
  for (const Decision& decision : decisions) {
    const PlantRow& row = *decision.row;
    const std::string from = row.version ? Printable(*row.version) : "-";
    std::string change = from;
    if (decision.write && row.target->version) {
      change += " -> " + Printable(row.target->version->text);
    }
    table.push_back({row.cpm.FullName(), row.slot ? SlotText(*row.slot) : "-",
                     row.ident && !row.ident->empty() ? Printable(*row.ident) : "-",
                     decision.write ? "write" : "leave", change,
                     decision.write ? PrintablePath(row.target->path) : Printable(decision.why)});
  }
  std::vector<size_t> widths(table.front().size(), 0);
  for (const auto& line : table) {
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  }
  for (const auto& line : table) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      if (c + 1 < line.size()) text.append(widths[c] - line[c].size() + 2, ' ');
    }
    std::fprintf(out, "%s\n", text.c_str());
  }
}

// A plan field, quoted when a comma, a quote or blanks at its ends would
// change it.
std::string PlanField(const std::string& text) {
  const bool plain = text.find_first_of(",;\"") == std::string::npos && !text.empty() &&
                     text.front() != ' ' && text.back() != ' ' && text.front() != '#';
  if (plain) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string PlanText(const std::vector<FlashTarget>& targets) {
  std::string text = "cpm,rack,pos,firmware\n";
  for (const FlashTarget& target : targets) {
    text += PlanField(target.cpm.FullName()) + "," + std::to_string(target.slot.rack) + "," +
            std::to_string(target.slot.position) + "," + PlanField(target.firmware) + "\n";
  }
  return text;
}

// Prints each target's record as the target ends, marked as a target line.
class TargetLines final : public FleetListener {
 public:
  explicit TargetLines(std::FILE* out) : out_(out) {}
  void TargetEnds(const FlashTarget&, const TargetRecord& record) override {
    const std::string fields = RecordJson(record);
    std::fprintf(out_, "{\"kind\":\"target\",%s\n", fields.substr(1).c_str());
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

bool Agreed(const std::string& answer) {
  std::string word;
  for (char c : answer) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return word == "y" || word == "yes";
}

}  // namespace

int RunUpdateCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  UpdateOptions options;
  AddPlantOptions(app, options.plant);
  app.add_option("--only", options.only);
  app.add_option("--write-plan", options.write_plan);
  AddPlanFileOptions(app, options.files);
  app.add_flag("--allow-older", options.allow_older);
  app.add_flag("--allow-reinstall", options.allow_reinstall);
  app.add_flag("--dry-run", options.dry_run);
  app.add_flag("--yes", options.yes);
  const char* help = kUpdateHelp.c_str();
  if (auto code = ParseCommand(app, "update", args, help, context)) return *code;
  const auto usage = [&](const std::string& error) {
    return UsageError(context, "update", error);
  };
  const bool planned = app.count("--write-plan") != 0;
  const bool stops_early = options.dry_run || planned;
  if (options.dry_run && planned) return usage("--dry-run and --write-plan exclude each other");
  if (app.count("--only") != 0 && Families(options.only).empty()) {
    return usage("--only needs one or more families, e.g. --only IO16,AI8");
  }
  // Checked before anything is sent: a run nobody can answer for is refused.
  if (!stops_early && !options.yes && !context.in_is_terminal) {
    return usage("standard input is no terminal to ask on: give --yes to write the modules, "
                 "or --dry-run to see them");
  }
  Plant plant;
  if (auto code = PreparePlant(app, options.plant, "update", context, plant)) return *code;
  const std::set<std::string> only = Families(options.only);

  const std::vector<PlantRow> rows =
      ScanPlant(plant.cpms, plant.catalog, plant.settings, context.links, context.clock);
  const int plant_code = PlantExitCode(rows);
  std::vector<Decision> decisions;
  std::vector<FlashTarget> targets;
  for (const PlantRow& row : rows) {
    Decision decision = Decide(row, options, only);
    if (decision.write) {
      FlashTarget target;
      target.cpm = row.cpm;
      target.slot = *row.slot;
      target.firmware = row.target->path;
      // The file was read with the catalog; one that changed since is left.
      if (const FirmwareCheckResult checked = CheckFirmware(target); checked.ok()) {
        target.line = targets.size() + 1;
        targets.push_back(std::move(target));
      } else {
        decision.write = false;
        decision.why = checked.detail;
      }
    }
    decisions.push_back(std::move(decision));
  }

  std::FILE* table_out = options.plant.json ? context.err : context.out;
  PrintTable(decisions, table_out);
  if (options.plant.json) {
    for (const Decision& decision : decisions) PrintJsonLine(context.out, ModuleJson(decision));
  }
  const size_t left = decisions.size() - targets.size();
  std::fprintf(table_out, "%zu modules to write, %zu left.\n", targets.size(), left);
  std::fflush(context.out);

  if (planned) {
    std::ofstream file(options.write_plan, std::ios::binary | std::ios::trunc);
    file << PlanText(targets);
    file.close();
    if (!file) {
      std::fprintf(context.err, "zentor-tool update: cannot write the plan '%s'\n",
                   PrintablePath(options.write_plan).c_str());
      return exit_code::kUsage;
    }
    if (targets.empty()) {
      // flash --plan refuses a plan without a module: nothing to run.
      std::fprintf(table_out, "The plan '%s' lists no module: nothing is out of date.\n",
                   PrintablePath(options.write_plan).c_str());
    } else {
      std::fprintf(table_out,
                   "The plan '%s' lists them; 'zentor-tool flash --plan %s' writes them.\n",
                   PrintablePath(options.write_plan).c_str(),
                   PrintablePath(options.write_plan).c_str());
    }
    return plant_code;
  }
  if (options.dry_run || targets.empty()) return plant_code;

  if (!options.yes) {
    std::fprintf(context.err, "Write %zu modules? [y/N] ", targets.size());
    std::fflush(context.err);
    char answer[256] = {};
    if (std::fgets(answer, sizeof answer, context.in) == nullptr || !Agreed(answer)) {
      std::fprintf(context.err, "Nothing written.\n");
      return plant_code;
    }
  }
  if (context.count_interrupts) context.count_interrupts();

  PlanRunRequest request;
  request.command = "update";
  TakePlanFiles(app, options.files, options.plant.approved, request);
  TargetLines lines(context.out);
  request.watcher = options.plant.json ? &lines : nullptr;
  request.summary_to_err = options.plant.json;
  request.settings.verify = true;
  request.settings.jobs = plant.jobs;
  const int code = RunPlanTargets(targets, request, context);
  return code == exit_code::kSuccess ? plant_code : code;
}

}  // namespace zentor::tool
