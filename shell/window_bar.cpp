#include "shell/window_bar.h"

#include <vector>

#include "base/exit_codes.h"
#include "update/run_report.h"

namespace zentor {
namespace {

constexpr char kReadFailedHeadline[] = "Module not read";
constexpr char kKindOnlyPrefix[] = "failed: ";
constexpr char kShortenedEnd[] = " ...";

std::string OutcomeKind(FlashOutcome outcome) {
  switch (outcome) {
    case FlashOutcome::kSucceeded:
      return "";
    case FlashOutcome::kCpmNotReachable:
      return "CPM not reachable";
    case FlashOutcome::kCpmNotReady:
      return "CPM not ready";
    case FlashOutcome::kIdentNotRead:
      return "identification not read";
    case FlashOutcome::kDeclined:
      return "declined";
    case FlashOutcome::kBlockRefused:
      return "block refused";
    case FlashOutcome::kStatusUnreadable:
      return "status not readable";
    case FlashOutcome::kModuleBusy:
      return "module busy";
    case FlashOutcome::kClosingRefused:
      return "closing write refused";
    case FlashOutcome::kLinkLost:
      return "link lost";
    case FlashOutcome::kImageRefused:
      return "image not writable";
    case FlashOutcome::kOtherFamily:
      return "file for another module";
    case FlashOutcome::kWrongAfterWrite:
      return "wrong firmware after the write";
    case FlashOutcome::kNotIdentifiedAfterWrite:
      return "not identified after the write";
    case FlashOutcome::kCancelled:
      return "interrupted";
    case FlashOutcome::kUnexpectedError:
      return "stopped by an error";
  }
  return "unknown failure";
}

// The words of text between its blanks: shortening keeps whole words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string ShortenedByWords(std::string_view text,
                             const std::function<bool(std::string_view)>& fits) {
  const std::vector<std::string_view> words = Words(text);
  std::string best;
  std::string kept;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (!kept.empty()) kept += ' ';
    kept += words[i];
    const std::string candidate = kept + kShortenedEnd;
    if (!fits(candidate)) break;
    best = candidate;
  }
  // Not even one word and the end mark fit: the first word alone, which the
  // bar may clip, rather than part of it.
  if (best.empty() && !words.empty()) return std::string(words.front());
  return best;
}

}  // namespace

std::string RunBarText(const ProgressView& view, bool close_pending) {
  // Before the run's first report there is no phase to name.
  if (view.text.empty()) return close_pending ? kClosePendingText : "";
  std::string text = ProgressBarText(view);
  if (!close_pending) return text;
  std::string pending = kClosePendingText;
  pending += ": ";
  pending += text;
  return pending;
}

std::string FlashFailureKind(const RunResult& result) {
  switch (result.stage) {
    case RunStage::kFileMissing:
      return "firmware file not found";
    case RunStage::kFileNotDecoded:
      return "file not converted";
    case RunStage::kNotApproved:
      return "file not approved";
    case RunStage::kModuleLocked:
      return "module in use by another run";
    case RunStage::kNoRunLock:
      return "no run lock";
    case RunStage::kSession:
      break;
  }
  return OutcomeKind(result.flash.outcome);
}

std::string ReadFailureKind(const ReadRunOutcome& outcome) {
  if (outcome.exit_code == exit_code::kSuccess) return "";
  // A reading that did not start: another run holds the module.
  if (outcome.reading.ok()) return "module in use by another run";
  return OutcomeKind(outcome.reading.result.outcome);
}

std::string ScanFailureKind(FlashOutcome outcome) {
  if (outcome == FlashOutcome::kCancelled) return "";
  return OutcomeKind(outcome);
}

std::string FittingBarText(const RunBar& bar, const std::function<bool(std::string_view)>& fits) {
  if (bar.text.empty() || fits(bar.text)) return bar.text;
  std::string shortest = bar.text;
  if (bar.state == BarState::kFailed && !bar.failure_kind.empty()) {
    const std::string headline = bar.kind == RunKind::kFlash  ? kTextFailed
                                 : bar.kind == RunKind::kScan ? kScanFailedHeadline
                                                              : kReadFailedHeadline;
    const std::string with_headline = headline + ": " + bar.failure_kind;
    if (fits(with_headline)) return with_headline;
    shortest = kKindOnlyPrefix + bar.failure_kind;
    if (fits(shortest)) return shortest;
  }
  return ShortenedByWords(shortest, fits);
}

}  // namespace zentor
