#include "update/run_report.h"

#include "base/exit_codes.h"
#include "update/outcome_exit_code.h"

namespace zentor {
namespace {

constexpr char kResultLinePrefix[] = "result : ";

// The box shows the designed text, and below it why the run ended so.
std::string BoxText(const char* text, const std::string& reason) {
  return reason.empty() ? std::string(text) : std::string(text) + "\n\n" + reason;
}

// One of the three checks before the module's part: its text is the log line
// and the box, in both modes.
RunReport CheckFailed(int exit_code, const char* text, std::string reason) {
  RunReport report;
  report.exit_code = exit_code;
  report.log_line = text;
  report.box_kind = BoxKind::kError;
  report.box_text = BoxText(text, reason);
  report.box_when_unattended = true;
  report.result_text = text;
  report.reason = std::move(reason);
  return report;
}

// The result of a run that reached the firmware: box first, then the log line.
RunReport Written(bool succeeded, std::string reason) {
  RunReport report;
  report.exit_code = succeeded ? exit_code::kSuccess : exit_code::kNotWritten;
  const char* text = succeeded ? kTextSuccess : kTextFailed;
  report.log_line = std::string(kResultLinePrefix) + text;
  report.box_kind = succeeded ? BoxKind::kInformation : BoxKind::kError;
  report.box_text = BoxText(text, reason);
  report.box_before_log = true;
  report.result_text = text;
  report.reason = std::move(reason);
  return report;
}

RunReport ReportOf(const RunResult& result) {
  switch (result.stage) {
    case RunStage::kFileMissing:
      return CheckFailed(exit_code::kFileNotFound, kTextFileMissing,
                         "firmware file not found: " + result.file_text);
    case RunStage::kFileNotDecoded:
      return Written(false, FirmwareErrorText(result.file_error));
    case RunStage::kModuleLocked:
      return Written(false, kReasonLocked);
    case RunStage::kNotApproved:
      return Written(false, result.not_approved);
    case RunStage::kNoRunLock:
      return Written(false, kReasonNoLockPrefix + result.lock_problem);
    case RunStage::kSession:
      break;
  }
  const FlashResult& flash = result.flash;
  const std::string reason = flash.ok() ? std::string() : FlashResultText(flash, result.slot, result.cpm);
  switch (flash.outcome) {
    case FlashOutcome::kCpmNotReachable:
      return CheckFailed(OutcomeExitCode(flash.outcome, RunPurpose::kWrite), kTextNotConnected,
                         reason);
    case FlashOutcome::kCpmNotReady:
      return CheckFailed(OutcomeExitCode(flash.outcome, RunPurpose::kWrite), kTextNotInit, reason);
    case FlashOutcome::kSucceeded: {
      // The box names the target and what the module now reports.
      RunReport report = Written(true, reason);
      std::string details;
      if (!result.target.empty()) details += "Target : " + result.target + "\n";
      if (flash.ident_after) details += "Module : " + *flash.ident_after + "\n";
      report.note = CheckNoteText(flash.check);
      if (!report.note.empty()) details += report.note + "\n";
      if (!details.empty()) {
        details.pop_back();
        report.box_text += "\n\n" + details;
      }
      return report;
    }
    case FlashOutcome::kUnexpectedError: {
      RunReport report = Written(false, reason);
      report.has_error_box = true;
      report.error_text = flash.message;
      return report;
    }
    default: {
      // A run stopped on request wrote nothing more, and its code says why.
      RunReport report = Written(flash.ok(), reason);
      report.exit_code = OutcomeExitCode(flash.outcome, RunPurpose::kWrite);
      return report;
    }
  }
}

}  // namespace

RunReport ReportRun(const RunResult& result) {
  RunReport report = ReportOf(result);
  report.target = result.target;
  report.last_result_text =
      report.reason.empty() ? report.result_text : report.result_text + ": " + report.reason;
  return report;
}

}  // namespace zentor
