#pragma once

// The unattended run the command line asks for ("/AUTOMAT"): the settings
// file's values under the command line's, the help of its help switches, a
// check of every value before anything is sent, one FLASH run without
// questions, its progress and one line on standard error saying how it
// ended, where, and why.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shell/flash_job.h"
#include "shell/terminal_progress.h"
#include "update/flash_run.h"
#include "update/message_boxes.h"

namespace zentor {

// What the run shows its texts on.
struct UnattendedIo {
  // The toolkit's boxes over no window; none: no box is shown (no display,
  // or "/NOBOX"), the texts go to err.
  MessageBoxes* boxes = nullptr;
  std::FILE* out = nullptr;  // the help text when there are no boxes
  std::FILE* err = nullptr;  // progress, refusals and the run's last line
  bool err_is_terminal = false;
  // Asked between two exchanges: true stops the run (an interrupt).
  std::function<bool()> interrupted;
  // True once the run is to end at once (a second interrupt): not even the
  // CPM's control word is waited for.
  std::function<bool()> interrupted_again;
};

// The front-end of an unattended run: boxes only where a box is shown, the
// progress on err.
class ConsoleFrontEnd final : public RunFrontEnd {
 public:
  ConsoleFrontEnd(MessageBoxes* boxes, ProgressPrinter& progress, std::function<bool()> interrupted,
                  std::FILE* err = nullptr, std::function<bool()> interrupted_again = {})
      : boxes_(boxes),
        progress_(progress),
        interrupted_(std::move(interrupted)),
        err_(err),
        interrupted_again_(std::move(interrupted_again)) {}

  // Without boxes the run's last line on err says what a box would have.
  bool ShowBox(const BoxRequest& request) override;
  // The bar is the window's; here the progress is drawn from ProgressChanged.
  void ProgressBegins(int64_t) override {}
  void ProgressAt(int64_t) override {}
  void ProgressEnds() override {}
  void ProgressChanged(const ProgressView& view) override { progress_.Show(view); }
  // An unattended run remembers nothing.
  void AddressReached(const std::string&) override {}
  bool CancelRequested() override { return interrupted_ && interrupted_(); }
  bool AbandonRequested() override { return interrupted_again_ && interrupted_again_(); }
  // "zentor: warning : ..." on err, on a line of its own, also when quiet.
  void Warning(const std::string& text) override;

 private:
  MessageBoxes* boxes_;
  ProgressPrinter& progress_;
  std::function<bool()> interrupted_;
  std::FILE* err_;
  std::function<bool()> interrupted_again_;
};

// Runs it and returns the exit code: 64 (nothing sent) for a value that
// RefusedUnattendedValue refuses, else the run's code. Prints, on err, the
// progress (unless "/QUIET") and then "zentor: " and RunSummaryLine.
// program_path carries the version record for the caption; the settings file
// is the one at settings_path.
int RunUnattended(const std::string& program_path, const std::string& settings_path,
                  const std::vector<std::string>& arguments, const UnattendedIo& io,
                  const RunContext& context);

}  // namespace zentor
