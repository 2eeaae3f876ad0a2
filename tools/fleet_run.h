#pragma once

// Runs flash targets: every target with the same run as an unattended zentor
// run (its waits, checks and log block), targets that share a channel (one
// CPM, one serial port, the USB adapter) one after the other, up to `jobs`
// channels at the same time, each on a thread with its own links. Before a
// write a target may be skipped as current (the module runs the file's
// family and version), after it the run checks the module's identification
// unless told not to; a dry run only reads.
//
// Interruptions: after the first, no target starts; after the second, each
// running target stops at its next safe point and is recorded as cancelled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run_lock.h"
#include "fwfile/approved_list.h"
#include "plccom/link_services.h"
#include "tools/channel_jobs.h"
#include "tools/flash_plan.h"
#include "tools/flash_report.h"
#include "update/flash_progress.h"
#include "update/run_history.h"
#include "update/run_log.h"

namespace zentor::tool {

struct FleetSettings {
  bool skip_current = false;
  // The module's identification read after each write and checked against
  // the file's by family and version.
  bool verify = true;
  bool dry_run = false;
  // Passed on to every run (FlashJob).
  bool ignore_hex_checksums = false;
  // A module of another family than the file's is written (and the record
  // says it was allowed); otherwise the target fails with nothing written.
  bool allow_other_family = false;
  // Channels worked at once (DecideChannelsAtOnce); a channel's targets go
  // one after the other, and a worker that ends one takes the next.
  size_t jobs = kMaxJobs;
  // The one target is a module named on the command line, not a plan: the
  // outcome ends with the code of its run. A plan ends by its own table,
  // whatever the number of its targets.
  bool one_module = false;
};

// What the run tells while it works. Calls come from the targets' threads,
// never two at the same time.
class FleetListener {
 public:
  virtual ~FleetListener() = default;
  virtual void TargetStarts(const FlashTarget& /*target*/) {}
  // The target's progress bar: position of maximum (0 at its start).
  virtual void TargetProgress(const FlashTarget& /*target*/, int64_t /*position*/,
                              int64_t /*maximum*/) {}
  // The run's phase in words, its share and time left, after every step of
  // its session (the waits slice by slice, each status read of a busy
  // module, each request sent again).
  virtual void TargetView(const FlashTarget& /*target*/, const ProgressView& /*view*/) {}
  // A message of the run for the user, e.g. "PLC not connected. Check IP adress.".
  virtual void TargetNote(const FlashTarget& /*target*/, const std::string& /*text*/) {}
  virtual void TargetEnds(const FlashTarget& /*target*/, const TargetRecord& /*record*/) {}
  // The count of interruptions rose to count.
  virtual void Interrupted(int /*count*/) {}
};

struct FleetEnvironment {
  const LinkServices& links;
  Clock& clock;
  // The log every run writes its block to. With several channels at work a
  // run's block is gathered and written whole at its end, so blocks of
  // parallel runs never mix.
  LogSink& log;
  // The second line of each log block.
  std::string caption;
  // Where a bare firmware name is looked for after the current folder.
  std::vector<std::string> firmware_folders;
  // The date and time line of the log block.
  std::function<std::string()> local_time;
  // The start time of a target in the report.
  std::function<std::string()> start_time;
  // Interruptions so far (0 when none).
  std::function<int()> interrupts;
  // Why a serial port or the USB driver cannot serve, "" when it can (asked
  // once per channel before its first target).
  std::function<std::string(const CpmLink&)> link_problem;
  FleetListener& listener;
  // One run per module at a time, also against a zentor run on this machine.
  RunLocks* locks = nullptr;
  // The approved list (--approved); none: every file that converts.
  const ApprovedList* approved = nullptr;
  // Every write attempt's record; none: no history.
  RunHistory* history = nullptr;
};

struct FleetOutcome {
  // The record of every target that ran, in the targets' order.
  std::vector<TargetRecord> records;
  std::vector<const FlashTarget*> not_started;  // after an interruption
  std::vector<const FlashTarget*> resumed;      // done by an earlier report
  bool interrupted = false;
  // 0 when every target was written, current or done before; 4 when a
  // target of a plan failed; the target's own code for one module
  // (FleetSettings::one_module); 130 after an interruption.
  int exit_code = 0;
};

// The channels the targets need, those of the resumed ones left out.
size_t CountChannels(const std::vector<FlashTarget>& targets,
                     const std::set<std::string>& resumed_keys);

// resumed_keys: ResumeKey of the targets an earlier report records as done.
FleetOutcome RunFleet(const std::vector<FlashTarget>& targets,
                      const std::set<std::string>& resumed_keys, const FleetSettings& settings,
                      FleetEnvironment& environment);

}  // namespace zentor::tool
