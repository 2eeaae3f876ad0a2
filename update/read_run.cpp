#include "update/read_run.h"

#include <memory>
#include <utility>

#include "base/exit_codes.h"
#include "base/trace.h"
#include "plccom/link_description.h"
#include "update/outcome_exit_code.h"
#include "update/run_log.h"
#include "update/run_report.h"

namespace zentor {
namespace {

// The shares a reading shows: nothing while the link opens and the CPM is
// read, half while the module is read, all once it was read.
constexpr int kReadingModulePercent = 50;
constexpr int kReadPercent = 100;

std::string SlotText(FlashSlot slot) {
  return std::to_string(slot.rack) + ":" + std::to_string(slot.position);
}

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

ProgressView View(FlashPhase phase, std::string text, int percent, bool done) {
  ProgressView view;
  view.phase = phase;
  view.text = std::move(text);
  view.percent = percent;
  view.done = done;
  return view;
}

void Failed(ReadRunOutcome& outcome, int exit_code, const char* headline,
            const std::string& reason) {
  outcome.exit_code = exit_code;
  outcome.box.kind = BoxKind::kError;
  outcome.box.text = std::string(headline) + "\n\n" + LogSafeText(reason);
  outcome.result_text = std::string(headline) + ": " + LogSafeText(reason);
}

}  // namespace

ReadRunOutcome RunReadModule(const FlashJob& job, RunFrontEnd& front, const RunContext& context) {
  ReadRunOutcome outcome;
  outcome.box.caption = job.caption;
  const FlashSlot slot{job.rack, job.position};
  const std::string cpm = CpmText(job);
  const auto finish = [&front, &outcome](ProgressView last) {
    front.ProgressChanged(last);
    front.ShowBox(outcome.box);
    return outcome;
  };
  ProgressView view = View(FlashPhase::kOpening, "connecting to " + cpm, 0, false);
  front.ProgressChanged(view);

  if (!job.port_problem.empty()) {
    // Nothing is sent, as for an address the link refuses.
    outcome.reading.result.outcome = FlashOutcome::kCpmNotReachable;
    outcome.reading.result.step = FlashStep::kOpen;
    outcome.reading.result.message = job.port_problem;
    Failed(outcome, OutcomeExitCode(outcome.reading.result.outcome, RunPurpose::kRead),
           kTextNotConnected, FlashResultText(outcome.reading.result, slot, JobCpmPlace(job)));
    view.done = true;
    return finish(view);
  }

  // Held until the reads have ended.
  const RunLockResult lock = TakeRunLock(
      context.locks,
      RunLockName(job.link, job.address, job.station, job.rack, job.position),
      "ReadModule");
  if (lock.outcome == RunLockOutcome::kBusy) {
    Failed(outcome, exit_code::kNotWritten, kTextIdentNotRead, kReasonLocked);
    view.done = true;
    return finish(view);
  }

  // The link asks before every attempt, so an interruption stops it between
  // two exchanges, also while it repeats one.
  LinkServices links = context.links;
  const std::function<bool()> outer_stop = context.links.stop_requested;
  links.stop_requested = [&front, outer_stop] {
    return front.CancelRequested() || (outer_stop && outer_stop());
  };
  // A request sent again shows in the text: "connecting to ... (no answer:
  // try 2 of 12)".
  uint32_t repeats = 0;
  const std::function<void(const LinkRepeat&)> outer_repeating = context.links.repeating;
  links.repeating = [&](const LinkRepeat& repeat) {
    view.repeats = ++repeats;
    ProgressView repeating = view;
    repeating.text += " (" + RepeatText(repeat) + ")";
    front.ProgressChanged(repeating);
    if (outer_repeating) outer_repeating(repeat);
  };
  const auto open = [&]() {
    OpenedLink opened = OpenJobLink(job, links);
    if (opened.code == OpenCode::kOpen && opened.link) {
      front.AddressReached(job.address.text);
      view = View(FlashPhase::kIdentifying, "reading the module " + SlotText(slot),
                  kReadingModulePercent, false);
      view.repeats = repeats;
      front.ProgressChanged(view);
    }
    return opened;
  };
  outcome.reading = ReadModule(open, slot, context.clock, [&front] { return front.CancelRequested(); });
  const FlashResult& result = outcome.reading.result;
  view.done = true;
  if (outcome.reading.ok()) {
    const std::string module =
        "Module " + SlotText(slot) + ": " + LogSafeText(WithoutTrailingBlanks(outcome.reading.module_text));
    outcome.box.kind = BoxKind::kInformation;
    outcome.box.text = "CPM " + cpm + ": CPU type " +
                       LogSafeText(std::string(1, outcome.reading.cpu_type)) + "\n" + module +
                       "\n\n" + kTextNothingWritten;
    outcome.result_text = module;
    view.percent = kReadPercent;
    return finish(view);
  }
  const std::string reason = FlashResultText(result, slot, JobCpmPlace(job));
  TraceF("{QXR} [ERR] ReadModule : %s", reason.c_str());
  const int code = OutcomeExitCode(result.outcome, RunPurpose::kRead);
  const char* headline = result.outcome == FlashOutcome::kCpmNotReachable ? kTextNotConnected
                         : result.outcome == FlashOutcome::kCpmNotReady   ? kTextNotInit
                                                                          : kTextIdentNotRead;
  Failed(outcome, code, headline, reason);
  return finish(view);
}

}  // namespace zentor
