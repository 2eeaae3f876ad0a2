#include "tools/plan_execution.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/exit_codes.h"
#include "fwfile/approved_list.h"
#include "tools/channel_jobs.h"
#include "tools/fleet_console.h"
#include "tools/flash_report.h"
#include "update/run_history.h"
#include "update/run_log.h"

namespace zentor::tool {
namespace {

// The targets a resumed report records as done; the exit code when the
// report cannot be read.
std::optional<int> TakeResumed(const std::string& command, const std::string& path,
                               const ToolContext& context, std::set<std::string>& resumed) {
  const Result<ResumeSet, ReportFileError> set = ReadResumeSet(path);
  if (!set.ok()) {
    std::fprintf(context.err, "zentor-tool %s: %s; nothing started\n", command.c_str(),
                 set.error().detail.c_str());
    return exit_code::kUsage;
  }
  if (set->skipped_lines > 0) {
    std::fprintf(context.err,
                 "zentor-tool %s: %zu lines of '%s' are no record; they count as not done\n",
                 command.c_str(), set->skipped_lines, path.c_str());
  }
  resumed = set->done;
  return std::nullopt;
}

// The log, the history and the report the targets are recorded in.
struct PlanRecords {
  ReportFile report;
  bool reported = false;
  LogFile log;
  std::unique_ptr<LineFile> history_file;
  std::optional<RunHistory> history;

  // Every target ran, but a record of them was lost.
  bool Lost(const FleetConsole& console) const {
    return !console.report_ok() || log.WriteFailed() || (history && history->WriteFailed());
  }
};

// Opens the records; the exit code when the report cannot be opened. A log
// or a history that cannot be written is said and the runs go on.
std::optional<int> OpenRecords(const PlanRunRequest& request, const ToolContext& context,
                               PlanRecords& records) {
  const char* command = request.command.c_str();
  records.reported = request.report.has_value();
  if (records.reported) {
    const ReportFileError opened = records.report.Open(*request.report);
    if (!opened.ok()) {
      std::fprintf(context.err, "zentor-tool %s: %s; nothing started\n", command,
                   opened.detail.c_str());
      return exit_code::kUsage;
    }
  }
  records.log.SetStore(context.log_store);
  const std::string log_path = request.log ? *request.log : context.log_path;
  if (!records.log.Open(log_path)) {
    std::fprintf(context.err,
                 "zentor-tool %s: the log '%s' cannot be written; the runs go on without it\n",
                 command, log_path.c_str());
  }
  // A log that fails in the middle of the plan is said at once; the targets
  // go on, and the plan's code says at the end that lines are missing.
  records.log.SetWarning([&context, name = request.command](const std::string& warning) {
    std::fprintf(context.err, "zentor-tool %s: warning: %s\n", name.c_str(), warning.c_str());
    std::fflush(context.err);
  });

  // The history: a run that cannot write it says so once and goes on; the
  // code at the end says that a record was lost.
  const std::string history_path = request.history ? *request.history : context.history_path;
  if (context.open_line_file && !history_path.empty()) {
    records.history_file = context.open_line_file(history_path);
    std::FILE* err = context.err;
    records.history.emplace(*records.history_file, context.history_origin,
                            [err, name = request.command](const std::string& warning) {
                              std::fprintf(err, "zentor-tool %s: %s\n", name.c_str(),
                                           warning.c_str());
                              std::fflush(err);
                            });
  }
  return std::nullopt;
}

// The console first, then the watcher.
class BothListeners final : public FleetListener {
 public:
  BothListeners(FleetListener& first, FleetListener* second) : first_(first), second_(second) {}
  void TargetStarts(const FlashTarget& target) override {
    first_.TargetStarts(target);
    if (second_ != nullptr) second_->TargetStarts(target);
  }
  void TargetProgress(const FlashTarget& target, int64_t position, int64_t maximum) override {
    first_.TargetProgress(target, position, maximum);
    if (second_ != nullptr) second_->TargetProgress(target, position, maximum);
  }
  void TargetNote(const FlashTarget& target, const std::string& text) override {
    first_.TargetNote(target, text);
    if (second_ != nullptr) second_->TargetNote(target, text);
  }
  void TargetEnds(const FlashTarget& target, const TargetRecord& record) override {
    first_.TargetEnds(target, record);
    if (second_ != nullptr) second_->TargetEnds(target, record);
  }
  void Interrupted(int count) override {
    first_.Interrupted(count);
    if (second_ != nullptr) second_->Interrupted(count);
  }

 private:
  FleetListener& first_;
  FleetListener* second_;
};

}  // namespace

void AddPlanFileOptions(CLI::App& app, PlanFileOptions& files) {
  app.add_option("--report", files.report);
  app.add_option("--resume", files.resume);
  app.add_option("--log", files.log);
  app.add_option("--history", files.history);
}

void TakePlanFiles(const CLI::App& app, const PlanFileOptions& files, const std::string& approved,
                   PlanRunRequest& request) {
  const auto given = [&app](const char* option, const std::string& value) {
    return app.count(option) != 0 ? std::optional<std::string>(value) : std::nullopt;
  };
  request.report = given("--report", files.report);
  request.resume = given("--resume", files.resume);
  request.log = given("--log", files.log);
  request.history = given("--history", files.history);
  request.approved = given("--approved", approved);
}

int RunPlanTargets(const std::vector<FlashTarget>& targets, const PlanRunRequest& request,
                   const ToolContext& context) {
  std::set<std::string> resumed;
  if (request.resume) {
    if (auto code = TakeResumed(request.command, *request.resume, context, resumed)) return *code;
  }
  PlanRecords records;
  if (auto code = OpenRecords(request, context, records)) return *code;

  FleetConsole console(context.err, context.err_is_terminal, request.json_out,
                       records.reported ? &records.report : nullptr, targets.size());
  BothListeners listener(console, request.watcher);
  // A named list that cannot be read refuses every file: the runs say why.
  std::optional<ApprovedList> approved;
  if (request.approved) approved = LoadApprovedList(*request.approved, false);
  FleetEnvironment environment{context.links,       context.clock,       records.log,
                               context.caption,     context.firmware_folders,
                               context.local_time,  context.start_time,  context.interrupts,
                               context.link_problem, listener,           context.locks,
                               approved ? &*approved : nullptr,
                               records.history ? &*records.history : nullptr};
  // Fewer channels at once when the open files would not suffice: said once.
  FleetSettings settings = request.settings;
  const ChannelsAtOnce at_once = DecideChannelsAtOnce(CountChannels(targets, resumed),
                                                      settings.jobs, kFilesPerWritingChannel,
                                                      context.open_files);
  if (!at_once.note.empty()) {
    std::fprintf(context.err, "zentor-tool %s: %s\n", request.command.c_str(),
                 at_once.note.c_str());
    std::fflush(context.err);
  }
  settings.jobs = std::max<size_t>(at_once.workers, 1);
  const FleetOutcome outcome = RunFleet(targets, resumed, settings, environment);
  console.Finish();
  records.log.Close();
  std::fputs(SummaryTable(outcome).c_str(), request.summary_to_err ? context.err : context.out);
  std::fflush(context.out);
  // Every target ran, but a record of them was lost: not a success.
  if (outcome.exit_code == exit_code::kSuccess && records.Lost(console)) {
    return exit_code::kNotWritten;
  }
  return outcome.exit_code;
}

}  // namespace zentor::tool
