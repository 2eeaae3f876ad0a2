#pragma once

// Runs checked flash targets as a plan: the resumed targets left out, the
// report, the log and the history opened, the plan engine at work with its
// console, the summary table at the end, and the plan's exit code with a
// lost record counted. What flash --plan and update share.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/flash_plan.h"
#include "tools/fleet_run.h"
#include "tools/tool_args.h"

namespace zentor::tool {

struct PlanRunRequest {
  // The command the messages name ("flash", "update").
  std::string command;
  // settings.jobs: the channels asked for at once (ParseJobs, or kMaxJobs);
  // fewer when the open files would not suffice, which is said.
  FleetSettings settings;
  // The files the options name; none: no report, nothing resumed, the log
  // and the history of the context, every file that converts.
  std::optional<std::string> report;
  std::optional<std::string> resume;
  std::optional<std::string> log;
  std::optional<std::string> history;
  std::optional<std::string> approved;
  // Where each record goes as a JSON line as its target ends (null: nowhere);
  // the summary table then goes to standard error.
  std::FILE* json_out = nullptr;
  // Told of the run after the console, e.g. to print records in a form of
  // its own (null: none).
  FleetListener* watcher = nullptr;
  // The summary table goes to standard error (standard output carries JSON).
  bool summary_to_err = false;
};

// The files a plan run's command line may name besides the approved list:
// --report, --resume, --log and --history.
struct PlanFileOptions {
  std::string report;
  std::string resume;
  std::string log;
  std::string history;
};
void AddPlanFileOptions(CLI::App& app, PlanFileOptions& files);

// The request's files as the command line gives them (approved is the text
// of its --approved); an option it does not give stays none.
void TakePlanFiles(const CLI::App& app, const PlanFileOptions& files, const std::string& approved,
                   PlanRunRequest& request);

// 0 when every target was written, current or done before; 4 when one
// failed or a record (report, log, history line) was lost; 64 when the
// report cannot be opened or the resumed report cannot be read (nothing
// started then); 130 after an interruption.
int RunPlanTargets(const std::vector<FlashTarget>& targets, const PlanRunRequest& request,
                   const ToolContext& context);

}  // namespace zentor::tool
