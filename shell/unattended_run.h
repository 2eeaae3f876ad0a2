#pragma once

// The front-end of a run without the window: boxes through a box presenter
// (the toolkit's over no window, or the standard streams without a display)
// and the progress as a line on a terminal.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/flash_job.h"
#include "shell/terminal_progress.h"
#include "update/flash_run.h"
#include "update/message_boxes.h"

namespace zentor {

class ConsoleFrontEnd final : public RunFrontEnd {
 public:
  // progress may be null: no progress line.
  ConsoleFrontEnd(MessageBoxes& boxes, TerminalProgress* progress)
      : boxes_(boxes), progress_(progress) {}

  bool ShowBox(const BoxRequest& request) override { return boxes_.Show(request); }
  void ProgressBegins(int64_t maximum) override;
  void ProgressAt(int64_t position) override;
  void ProgressEnds() override;
  // An unattended run remembers nothing.
  void AddressReached(const std::string&) override {}

 private:
  MessageBoxes& boxes_;
  TerminalProgress* progress_;
  int64_t maximum_ = 0;
};

// The unattended run the command line asked for: the settings file's values
// under the command line's, the help boxes of its help switches, one FLASH
// run without questions. program_path carries the version record for the
// caption. Returns the run's exit code.
int RunUnattended(const std::string& program_path, const std::string& settings_path,
                  const std::vector<std::string>& arguments, MessageBoxes& boxes,
                  TerminalProgress* progress, const RunContext& context);

}  // namespace zentor
