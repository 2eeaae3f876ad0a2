#include "update/outcome_exit_code.h"

#include "base/exit_codes.h"

namespace zentor {

int OutcomeExitCode(FlashOutcome outcome, RunPurpose purpose) {
  switch (outcome) {
    case FlashOutcome::kSucceeded:
      return exit_code::kSuccess;
    case FlashOutcome::kCpmNotReachable:
      return exit_code::kCpmNotReachable;
    case FlashOutcome::kCpmNotReady:
      return exit_code::kCpmNotReady;
    case FlashOutcome::kCancelled:
      return exit_code::kInterrupted;
    case FlashOutcome::kNotIdentifiedAfterWrite:
      // Written, but the module did not say what it now runs.
      return exit_code::kIdentNotRead;
    case FlashOutcome::kLinkLost:
      // A read loses the link only while it talks to the CPM (a scan between
      // two slots); a write loses it in the module's part.
      return purpose == RunPurpose::kRead ? exit_code::kCpmNotReachable : exit_code::kNotWritten;
    default:
      return purpose == RunPurpose::kRead ? exit_code::kIdentNotRead : exit_code::kNotWritten;
  }
}

}  // namespace zentor
