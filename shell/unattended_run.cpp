#include "shell/unattended_run.h"

#include "base/exit_codes.h"
#include "shell/command_line.h"
#include "update/run_log.h"

namespace zentor {
namespace {

constexpr char kProgramPrefix[] = "zentor: ";

}  // namespace

bool ConsoleFrontEnd::ShowBox(const BoxRequest& request) {
  if (boxes_ == nullptr) return request.kind != BoxKind::kConfirmation;
  progress_.Finish();
  return boxes_->Show(request);
}

void ConsoleFrontEnd::Warning(const std::string& text) {
  if (err_ == nullptr) return;
  progress_.Finish();
  std::fprintf(err_, "%swarning : %s\n", kProgramPrefix, LogSafeText(text).c_str());
  std::fflush(err_);
}

int RunUnattended(const std::string& program_path, const std::string& settings_path,
                  const std::vector<std::string>& arguments, const UnattendedIo& io,
                  const RunContext& context) {
  const std::string caption = WindowCaption(program_path);
  int help_count = 0;
  const StartValues start =
      ReadStartValues(settings_path, arguments, [&help_count] { ++help_count; });
  // "/NOBOX" counts wherever it stands, so the help boxes come after the scan.
  MessageBoxes* boxes = start.given.no_box ? nullptr : io.boxes;
  for (int i = 0; i < help_count; ++i) {
    if (boxes != nullptr) {
      boxes->Show({BoxKind::kHelp, HelpText(), caption});
    } else if (io.out != nullptr) {
      std::fprintf(io.out, "%s\n", HelpText().c_str());
      std::fflush(io.out);
    }
  }

  const FlashJob job = MakeFlashJob(start.values, true, caption);
  if (const std::optional<std::string> refused = RefusedUnattendedValue(start, job)) {
    if (io.err != nullptr) {
      std::fprintf(io.err, "%s%s; nothing was sent\n", kProgramPrefix, refused->c_str());
      std::fflush(io.err);
    }
    if (boxes != nullptr) boxes->Show({BoxKind::kError, *refused, caption});
    return exit_code::kUsage;
  }

  ProgressStyle style =
      io.err_is_terminal ? ProgressStyle::kTerminalLine : ProgressStyle::kPlainLines;
  if (start.given.quiet) style = ProgressStyle::kNone;
  ProgressPrinter progress(io.err, style);
  ConsoleFrontEnd front(boxes, progress, io.interrupted, io.err, io.interrupted_again);
  const RunOutcome outcome = RunFlash(job, front, context);
  progress.Finish();
  if (io.err != nullptr) {
    std::fprintf(io.err, "%s%s\n", kProgramPrefix, RunSummaryLine(outcome.report).c_str());
    std::fflush(io.err);
  }
  return outcome.exit_code;
}

}  // namespace zentor
