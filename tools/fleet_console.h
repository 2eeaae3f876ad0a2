#pragma once

// What the user sees of a flash run: on standard error a progress bar when it
// is a terminal, otherwise one plain line per 10 % of each target (one module:
// the lines of its run's views, PlainProgressLines); a line when
// a target ends, with the reason of a failure; the records on standard output
// with --json and in the report file; the summary table at the end.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/fleet_run.h"

namespace zentor::tool {

// "line 3: 127.0.0.1:61682 module 0:1" (without the line for a target of the
// command line).
std::string TargetLabel(const FlashTarget& target);

class FleetConsole final : public FleetListener {
 public:
  // err: progress and messages; terminal: err is a terminal (a bar is drawn);
  // json_out: where each record goes as a JSON line (null: nowhere); report:
  // the report file (null: none); total: targets that may run.
  FleetConsole(std::FILE* err, bool terminal, std::FILE* json_out, ReportFile* report,
               size_t total);

  void TargetStarts(const FlashTarget& target) override;
  void TargetProgress(const FlashTarget& target, int64_t position, int64_t maximum) override;
  // One module (not a plan): its phase, share and time left in the bar's
  // line, and off a terminal a plain line at each phase, tenth and repeat
  // instead of the lines of its blocks.
  void TargetView(const FlashTarget& target, const ProgressView& view) override;
  void TargetNote(const FlashTarget& target, const std::string& text) override;
  void TargetEnds(const FlashTarget& target, const TargetRecord& record) override;
  void Interrupted(int count) override;

  // Ends the bar's line; what follows starts on a fresh one.
  void Finish();
  // False when a record could not be written to the report.
  bool report_ok() const { return report_ok_; }

 private:
  struct Running {
    int64_t position = 0;
    int64_t maximum = 0;
    int64_t tenths = 0;  // plain lines so far
    // The session's own view, once one came.
    std::optional<ProgressView> view;
    PlainProgressLines plain;
  };
  void Say(const std::string& line);
  void FlushErr();
  void Draw();
  void Erase();

  // Each none once a write to it failed.
  std::FILE* err_;
  bool terminal_;
  std::FILE* json_out_;
  ReportFile* report_;
  size_t total_;
  size_t done_ = 0;
  bool report_ok_ = true;
  std::map<const FlashTarget*, Running> running_;
  size_t drawn_width_ = 0;
};

// The table of every target at the end: ran, not started, done before.
std::string SummaryTable(const FleetOutcome& outcome);

}  // namespace zentor::tool
