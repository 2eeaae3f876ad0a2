#include "tools/flash_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/exit_codes.h"
#include "base/number_text.h"
#include "update/cpm_link.h"
#include "tools/channel_jobs.h"
#include "tools/fleet_console.h"
#include "tools/fleet_run.h"
#include "tools/flash_plan.h"
#include "tools/flash_report.h"
#include "tools/plan_execution.h"
#include "update/file_search.h"
#include "update/run_log.h"

namespace zentor::tool {
namespace {

const std::string kFlashHelp =
    std::string(
        "Usage: zentor-tool flash FILE --cpm CPM --module RACK:POS [OPTIONS]\n"
        "       zentor-tool flash --plan PLAN.csv [--jobs N] [--resume REPORT.jsonl] [OPTIONS]\n"
        "\n"
        "Writes firmware into modules with the same run as an unattended zentor start:\n"
        "the same waits, checks and log block (appended to the log that\n"
        "'zentor-tool --help' names). Progress goes to standard error: a bar on a\n"
        "terminal, otherwise one line per 10 % (one module: also one per phase and per\n"
        "request sent again); the reason of a failure too. A summary table ends the run.\n"
        "\n"
        "One module:\n"
        "  FILE               the .zpk file; a bare name is also looked for in the\n"
        "                     firmware folders that 'zentor-tool --help' names\n"
        "  --cpm CPM          ADDR or ADDR:PORT (Ethernet, port 61682 by default),\n"
        "                     COMn:RATE:STATION (serial port COM1..COM6, e.g. COM1:9600:5),\n"
        "                     U:STATION (the USB adapter, e.g. U:5)\n"
        "  --module RACK:POS  rack 0 to 4, position 0 to 16\n"
        "A plan:\n"
        "  --plan PLAN.csv    a header line cpm,rack,pos,firmware, then one module per\n"
        "                     line (cpm as for --cpm; firmware relative to the plan's\n"
        "                     folder). The whole plan is checked first: a bad plan\n"
        "                     starts nothing and says which line is wrong. Modules\n"
        "                     behind one CPM, on one serial port or on the USB adapter\n"
        "                     are written one after the other\n") +
    JobsHelp(21) +
    std::string(
        "  --resume REPORT    skip the targets that REPORT records as written or current\n"
        "Both:\n"
        "  --skip-current     skip a module that already runs the file's firmware: the\n"
        "                     same family (first word) and version (last word)\n"
        "  --verify           the default: after the write, read the module's\n"
        "                     identification once more; a family or version other than\n"
        "                     the file's fails the target (4), no identification ends\n"
        "                     it with 6, and a module that names no version is written\n"
        "                     but not verified\n"
        "  --no-verify        no read after the write\n"
        "  --allow-other-family\n"
        "                     write a module whose family (the first word of its\n"
        "                     identification) differs from the file's (the first word\n"
        "                     of its name); without it such a target fails with exit\n"
        "                     code 4 and nothing written. The log and the report say\n"
        "                     it was allowed\n"
        "  --ignore-hex-checksums\n"
        "                     write a HEX file whose only faults are wrong record\n"
        "                     checksums, as its records stand (the log and the report\n"
        "                     say so); any other fault still refuses the file\n"
        "  --dry-run          read every identification and convert every file, write\n"
        "                     nothing, and report what would be written or skipped\n"
        "  --report FILE      append one JSON line per target as it ends (cpm, port,\n"
        "                     rack, pos, firmware, ident_before, ident_after, result:\n"
        "                     written, current, failed, cancelled or would-write, reason,\n"
        "                     exit_code, start, seconds, file_sha256, image_sha256,\n"
        "                     allowed: the checks let by)\n"
        "  --json             those lines on standard output, everything else on\n"
        "                     standard error\n"
        "  --log FILE         the log file instead of the one 'zentor-tool --help' names\n"
        "  --approved LIST    write only files whose SHA-256 the list names (the format\n"
        "                     sha256sum writes: 'HASH  NAME' lines, '#' comments); any\n"
        "                     other file fails with exit code 4 before anything is\n"
        "                     sent, and a list that cannot be read refuses every file\n"
        "  --history FILE     the history of writes instead of zentor-history.jsonl\n"
        "                     beside that log: every write attempt appends one JSON\n"
        "                     line ('zentor-tool history' shows them)\n"
        "\n"
        "Ctrl-C (SIGINT) or SIGTERM: the first starts no new target and lets the\n"
        "running ones finish; the second stops each running target at its next safe\n"
        "point (no closing write follows) and records it as cancelled.\n"
        "\n"
        "A plan ends with 0 when every target was written, current or skipped, 4 when\n"
        "any target failed (the report says which), 64 for a usage error or a bad plan,\n"
        "130 after an interruption; one module ends with the code of its run. A report\n"
        "line or a log line that could not be written is said at once and makes a\n"
        "success 4 at the end.\n\n") +
    kExitStatusHelp;

struct FlashOptions {
  std::string file;
  std::string cpm;
  std::string module;
  std::string plan;
  std::string jobs;
  PlanFileOptions files;
  std::string approved;
  bool skip_current = false;
  bool verify = false;
  bool no_verify = false;
  bool dry_run = false;
  bool json = false;
  bool ignore_hex_checksums = false;
  bool allow_other_family = false;
};

void AddFlashOptions(CLI::App& app, FlashOptions& options) {
  app.add_option("file", options.file);
  app.add_option("--cpm", options.cpm);
  app.add_option("--module", options.module);
  app.add_option("--plan", options.plan);
  app.add_option("--jobs", options.jobs);
  AddPlanFileOptions(app, options.files);
  app.add_option("--approved", options.approved);
  app.add_flag("--skip-current", options.skip_current);
  app.add_flag("--verify", options.verify);
  app.add_flag("--no-verify", options.no_verify);
  app.add_flag("--dry-run", options.dry_run);
  app.add_flag("--json", options.json);
  app.add_flag("--ignore-hex-checksums", options.ignore_hex_checksums);
  app.add_flag("--allow-other-family", options.allow_other_family);
}

// What the command writes and how many CPMs at a time.
struct FlashWork {
  std::vector<FlashTarget> targets;
  size_t jobs = kMaxJobs;
};

// The targets of a plan; the exit code when the command ends here.
std::optional<int> TakePlan(const CLI::App& app, const FlashOptions& options,
                            const ToolContext& context, HexDecodeOptions hex, FlashWork& work) {
  if (!options.file.empty() || app.count("--cpm") != 0 || app.count("--module") != 0) {
    return UsageError(context, "flash", "--plan takes no FILE, --cpm or --module: the plan names them");
  }
  if (app.count("--jobs") != 0) {
    const std::optional<size_t> asked = ParseJobs(options.jobs);
    if (!asked) return UsageError(context, "flash", JobsError());
    work.jobs = *asked;
  }
  CheckedPlan plan = ReadPlan(options.plan, hex);
  if (!plan.problems.empty()) {
    std::fprintf(context.err, "zentor-tool flash: the plan '%s' is not used, nothing started:\n",
                 options.plan.c_str());
    for (const PlanProblem& problem : plan.problems) {
      std::fprintf(context.err, "  %s\n", problem.text.c_str());
    }
    return exit_code::kUsage;
  }
  work.targets = std::move(plan.targets);
  return std::nullopt;
}

// The one target of FILE, --cpm and --module; the exit code when the command
// ends here.
std::optional<int> TakeOneModule(const CLI::App& app, const FlashOptions& options,
                                 const ToolContext& context, HexDecodeOptions hex,
                                 FlashWork& work) {
  const auto usage = [&](const std::string& error) {
    return UsageError(context, "flash", error);
  };
  if (app.count("--jobs") != 0 || app.count("--resume") != 0) {
    return usage("--jobs and --resume go with --plan");
  }
  if (options.file.empty() || app.count("--cpm") == 0 || app.count("--module") == 0) {
    return usage("give FILE, --cpm and --module, or --plan");
  }
  FlashTarget target;
  const auto cpm = ParseCpmLink(options.cpm);
  if (!cpm.ok()) return usage("--cpm: " + cpm.error().detail);
  const auto slot = ParseModuleSlot(options.module);
  if (!slot.ok()) return usage("--module: " + slot.error().detail);
  target.cpm = *cpm;
  target.slot = *slot;
  // Found as the run finds it; a file that is missing or does not convert
  // is left to the run, which reports it as zentor does.
  const auto found = ResolveFirmwareFile(options.file, context.firmware_folders);
  target.firmware = found ? *found : options.file;
  if (found) CheckFirmware(target, hex);
  if (!found) target.firmware_check = FirmwareCheck::kMissing;
  work.targets.push_back(std::move(target));
  work.jobs = 1;
  return std::nullopt;
}

}  // namespace

int RunFlashCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  FlashOptions options;
  AddFlashOptions(app, options);
  const char* help = kFlashHelp.c_str();
  if (auto code = ParseCommand(app, "flash", args, help, context)) return *code;
  if (options.verify && options.no_verify) {
    return UsageError(context, "flash", "--verify and --no-verify exclude each other");
  }
  const HexDecodeOptions hex{.ignore_checksums = options.ignore_hex_checksums};
  const bool planned = app.count("--plan") != 0;
  FlashWork work;
  if (auto code = planned ? TakePlan(app, options, context, hex, work)
                          : TakeOneModule(app, options, context, hex, work)) {
    return *code;
  }
  PlanRunRequest request;
  request.command = "flash";
  TakePlanFiles(app, options.files, options.approved, request);
  request.json_out = options.json ? context.out : nullptr;
  request.summary_to_err = options.json;
  request.settings.skip_current = options.skip_current;
  request.settings.verify = !options.no_verify;
  request.settings.dry_run = options.dry_run;
  request.settings.ignore_hex_checksums = options.ignore_hex_checksums;
  request.settings.allow_other_family = options.allow_other_family;
  request.settings.jobs = work.jobs;
  request.settings.one_module = !planned;
  return RunPlanTargets(work.targets, request, context);
}

}  // namespace zentor::tool
