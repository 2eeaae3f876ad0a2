#include "shell/unattended_run.h"

#include <algorithm>

#include "shell/command_line.h"

namespace zentor {

void ConsoleFrontEnd::ProgressBegins(int64_t maximum) {
  maximum_ = std::max<int64_t>(maximum, 0);
  if (progress_ == nullptr) return;
  progress_->SetMaximum(maximum_);
  progress_->SetPosition(0);
}

void ConsoleFrontEnd::ProgressAt(int64_t position) {
  // Held within the bar, as the window's bar holds it.
  if (progress_ != nullptr) progress_->SetPosition(std::clamp<int64_t>(position, 0, maximum_));
}

void ConsoleFrontEnd::ProgressEnds() {
  if (progress_ != nullptr) progress_->Finish();
}

int RunUnattended(const std::string& program_path, const std::string& settings_path,
                  const std::vector<std::string>& arguments, MessageBoxes& boxes,
                  TerminalProgress* progress, const RunContext& context) {
  const std::string caption = WindowCaption(program_path);
  const StartValues start = ReadStartValues(settings_path, arguments, [&boxes, &caption] {
    boxes.Show({BoxKind::kHelp, HelpText(), caption});
  });
  ConsoleFrontEnd front(boxes, progress);
  return RunFlash(MakeFlashJob(start.values, true, caption), front, context).exit_code;
}

}  // namespace zentor
