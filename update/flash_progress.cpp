#include "update/flash_progress.h"

#include <algorithm>
#include <cstdio>

#include "update/tunnel.h"

namespace zentor {
namespace {

constexpr uint64_t kTunnelMs = static_cast<uint64_t>(kTunnelPauseMs.count());
constexpr uint64_t kIdentStepMs = static_cast<uint64_t>(kIdentStepPauseMs.count());
// The identification: prepare and read, each after the tunnel pause, with
// the step pause between them.
constexpr uint64_t kIdentMs = 2 * kTunnelMs + kIdentStepMs;
// The time one exchange is taken to need before any has been measured.
constexpr uint32_t kAssumedExchangeMs = 5;
// The exchanges of the identification phase: the control word, the prepare
// and the read.
constexpr uint32_t kIdentExchanges = 3;
// Exchanges of a block (the write, one status read) and of the closing write
// (the write, one status read) when the module is never busy.
constexpr uint32_t kExchangesPerBlock = 2;
constexpr uint32_t kClosingExchanges = 2;
constexpr int kFullPercent = 100;
constexpr int kTenthPercent = 10;
// Before the run has succeeded the share stops short of full.
constexpr int kMaxRunningPercent = 99;

uint64_t BlockMs(uint32_t block) {
  return kTunnelMs + (block == 1 ? kFirstPollWaitMs : kPollWaitMs) + kTunnelMs;
}

// The closing: the poll wait before it (60 ms after any block), the closing
// write's pause, the restart wait and the status read's pause.
uint64_t ClosingMs(uint64_t block_count) {
  return (block_count == 0 ? kFirstPollWaitMs : kPollWaitMs) + kTunnelMs + kClosingFirstWaitMs +
         kTunnelMs;
}

constexpr uint32_t kMsPerSecond = 1000;
constexpr char kRestartText[] = "waiting for the module to restart";

// Why a request goes out again, in the words of the progress text.
const char* RepeatReason(const Status& failed) {
  switch (failed.kind) {
    case StatusKind::kOk:  // it came back without the answer asked for
    case StatusKind::kNoAnswer:
    case StatusKind::kReceiveFailed:
      return "no answer";
    case StatusKind::kForeignAnswer:
    case StatusKind::kBadAnswer:
      return "no valid answer";
    case StatusKind::kSendFailed:
      return "not sent";
    default:
      return "failed";
  }
}

std::string SlotText(FlashSlot slot) {
  return std::to_string(slot.rack) + ":" + std::to_string(slot.position);
}

}  // namespace

std::string ProgressLineText(const ProgressView& view) {
  const uint32_t left_s = (view.left_ms + 999) / 1000;
  char tail[64];
  std::snprintf(tail, sizeof tail, "%3d %%  time left %u:%02u", view.percent, left_s / 60,
                left_s % 60);
  return view.text + "  " + tail;
}

std::string ProgressBarText(const ProgressView& view) {
  std::string text = view.text + " - " + std::to_string(view.percent) + " %";
  if (view.done || view.left_ms == 0) return text;
  const uint32_t left_s = (view.left_ms + 999) / 1000;
  char tail[32];
  std::snprintf(tail, sizeof tail, " - %u:%02u left", left_s / 60, left_s % 60);
  return text + tail;
}

std::string RepeatText(const LinkRepeat& repeat) {
  return std::string(RepeatReason(repeat.failed)) + ": try " + std::to_string(repeat.attempt) +
         " of " + std::to_string(repeat.attempts);
}

bool PlainProgressLines::Takes(const ProgressView& view) {
  const int tenth = view.percent / kTenthPercent;
  const bool new_phase = !printed_ || view.phase != last_phase_ || view.done != last_done_;
  const uint32_t busy_step = std::max<uint32_t>(view.busy_limit / kTenthPercent, 1);
  const bool busy_news = view.busy_read > most_busy_read_ &&
                         (most_busy_read_ == 0 || view.busy_read % busy_step == 0);
  const bool news = view.repeats != last_repeats_ || busy_news;
  if (busy_news) most_busy_read_ = view.busy_read;
  if (tenth <= last_tenth_ && !new_phase && !news) return false;
  last_tenth_ = std::max(last_tenth_, tenth);
  last_phase_ = view.phase;
  last_done_ = view.done;
  last_repeats_ = view.repeats;
  printed_ = true;
  return true;
}

uint64_t PrescribedWaitMs(uint64_t block_count) {
  uint64_t total = kIdentMs;
  for (uint64_t block = 1; block <= block_count; ++block) {
    total += BlockMs(static_cast<uint32_t>(block));
  }
  return total + ClosingMs(block_count);
}

FlashProgress::FlashProgress(Clock& clock, std::string target_text, FlashSlot slot,
                             uint32_t block_count)
    : clock_(clock),
      target_text_(std::move(target_text)),
      slot_(slot),
      block_count_(block_count),
      total_ms_(PrescribedWaitMs(block_count)),
      text_("connecting to " + target_text_),
      exchange_ms_(kAssumedExchangeMs) {}

uint64_t FlashProgress::BlocksDoneMs(uint32_t blocks) const {
  uint64_t done = kIdentMs;
  for (uint32_t block = 1; block <= blocks; ++block) done += BlockMs(block);
  return done;
}

uint32_t FlashProgress::ExchangesLeft() const {
  if (closing_) return kClosingExchanges / 2;
  const uint32_t blocks_left = block_ == 0 ? block_count_ : block_count_ - block_ + 1;
  return kExchangesPerBlock * blocks_left + kClosingExchanges;
}

uint32_t FlashProgress::WaitedMs() {
  return wait_ms_ == 0 ? 0 : std::min(TicksBetween(wait_tick_, clock_.TickCount()), wait_ms_);
}

void FlashProgress::Settle() {
  const uint32_t waited = WaitedMs();
  planned_done_ms_ += waited;
  wait_ms_ = 0;
  // A wait that a stop cut short keeps the seconds it lasted.
  if (restart_waiting_) {
    restart_waiting_ = false;
    restart_waited_ms_ = waited;
  }
}

void FlashProgress::Update(std::string text, uint64_t planned_done_ms) {
  Settle();
  text_ = std::move(text);
  repeat_text_.clear();
  busy_read_ = 0;
  planned_done_ms_ = std::max(planned_done_ms_, planned_done_ms);
}

void FlashProgress::PhaseChanged(FlashPhase phase) {
  // The control word that ends a session is the restart wait's tail: the view
  // stays where it stood, to move on to "done" or to stop where it failed.
  if (phase == FlashPhase::kFinishing) {
    Settle();
    // After the restart wait the closing's status read is all that was left
    // of the plan.
    if (restart_waited_ms_ == kClosingFirstWaitMs) {
      planned_done_ms_ = std::max(planned_done_ms_, total_ms_);
    }
    return;
  }
  // The view's phase names what its text says: connecting (opening and
  // reading the CPM), reading the module (with the question), writing (from
  // the first block on), the restart wait.
  switch (phase) {
    case FlashPhase::kOpening:
    case FlashPhase::kConnecting:
      phase_ = FlashPhase::kOpening;
      break;
    case FlashPhase::kIdentifying:
    case FlashPhase::kConfirming:
      phase_ = FlashPhase::kIdentifying;
      break;
    case FlashPhase::kClosing:
      phase_ = FlashPhase::kClosing;
      break;
    case FlashPhase::kWriting:
    case FlashPhase::kFinishing:
      break;
  }
  switch (phase) {
    case FlashPhase::kOpening:
    case FlashPhase::kConnecting:
      Update("connecting to " + target_text_, 0);
      break;
    case FlashPhase::kIdentifying:
      identifying_tick_ = clock_.TickCount();
      identifying_repeats_ = repeats_;
      Update("reading the module " + SlotText(slot_), 0);
      break;
    case FlashPhase::kConfirming:
      // The control word and the identification's two reads, without a
      // repeat among them, show what an exchange takes on this link before
      // the time left counts on it.
      if (repeats_ == identifying_repeats_) {
        const uint32_t elapsed = TicksBetween(identifying_tick_, clock_.TickCount());
        exchange_ms_ = elapsed > kIdentMs
                           ? static_cast<uint32_t>((elapsed - kIdentMs) / kIdentExchanges)
                           : 0;
      }
      Update("reading the module " + SlotText(slot_), kIdentMs);
      break;
    case FlashPhase::kWriting:
      Update(text_, kIdentMs);
      break;
    case FlashPhase::kClosing:
      Update(kRestartText, BlocksDoneMs(block_count_));
      closing_ = true;
      poll_read_ = 0;
      break;
    case FlashPhase::kFinishing:
      break;
  }
}

void FlashProgress::BlockBegins(uint32_t block, uint32_t block_count) {
  Settle();
  block_count_ = block_count;
  total_ms_ = PrescribedWaitMs(block_count);
  const uint64_t done = BlocksDoneMs(block - 1);
  const uint32_t now = clock_.TickCount();
  if (block_ == 0) {
    writing_start_tick_ = now;
    writing_start_planned_ms_ = done;
    extra_ms_ = 0;
    extra_exchanges_ = 0;
  } else {
    // What the blocks so far took beyond their waits (the prescribed ones
    // and those of a busy module's further status reads) is the time of
    // their exchanges.
    const uint64_t elapsed = TicksBetween(writing_start_tick_, now);
    const uint64_t waited = done - writing_start_planned_ms_ + extra_ms_;
    const uint64_t exchanges = uint64_t{kExchangesPerBlock} * (block - 1) + extra_exchanges_;
    exchange_ms_ = elapsed > waited ? static_cast<uint32_t>((elapsed - waited) / exchanges) : 0;
  }
  block_ = block;
  poll_read_ = 0;
  phase_ = FlashPhase::kWriting;
  Update("writing block " + std::to_string(block) + " of " + std::to_string(block_count), done);
}

void FlashProgress::PollBegins(uint32_t read, uint32_t limit) {
  Settle();
  poll_read_ = read;
  // The exchanges before went through, repeated or not.
  repeat_text_.clear();
  if (read < 2) return;
  // The reads of a busy module are no part of the plan: counted, not moved.
  Update("module busy: status read " + std::to_string(read) + " of " + std::to_string(limit),
         planned_done_ms_);
  busy_read_ = read;
  busy_limit_ = limit;
}

void FlashProgress::Waiting(uint32_t milliseconds) {
  Settle();
  // Only the waits the plan holds move the share: before a block's or the
  // closing write's first status read, and before the closing write. A busy
  // module's further reads are waits of their own and exchanges beyond the
  // plan, which the time an exchange takes is measured without.
  if (poll_read_ > 1) {
    extra_ms_ += milliseconds + kTunnelMs;
    ++extra_exchanges_;
    return;
  }
  uint64_t floor = 0;
  if (!closing_) {
    floor = BlocksDoneMs(block_ == 0 ? 0 : block_ - 1) + kTunnelMs;
  } else if (poll_read_ == 0) {
    floor = BlocksDoneMs(block_count_);
  } else {
    floor = BlocksDoneMs(block_count_) + ClosingMs(block_count_) - kClosingFirstWaitMs - kTunnelMs;
    restart_waiting_ = true;
  }
  planned_done_ms_ = std::max(planned_done_ms_, floor);
  wait_tick_ = clock_.TickCount();
  wait_ms_ = milliseconds;
}

void FlashProgress::Repeating(const LinkRepeat& repeat) {
  Settle();
  ++repeats_;
  repeat_text_ = RepeatText(repeat);
}

void FlashProgress::Finished(bool succeeded) {
  Settle();
  finished_ = true;
  succeeded_ = succeeded;
  if (succeeded) Update("done", total_ms_);
}

uint64_t FlashProgress::DoneMs() {
  // Through a wait under way the run moves on by the clock, up to the wait's end.
  return std::min(total_ms_, planned_done_ms_ + WaitedMs());
}

ProgressView FlashProgress::View() {
  ProgressView view;
  view.phase = phase_;
  view.text = text_;
  view.done = finished_;
  view.repeats = repeats_;
  view.busy_read = busy_read_;
  view.busy_limit = busy_limit_;
  if (text_ == kRestartText) {
    // "waiting for the module to restart (3 s of 5)".
    const uint32_t seconds = (restart_waiting_ ? WaitedMs() : restart_waited_ms_) / kMsPerSecond;
    view.text += " (" + std::to_string(seconds) + " s of " +
                 std::to_string(kClosingFirstWaitMs / kMsPerSecond) + ")";
  }
  if (!repeat_text_.empty()) view.text += " (" + repeat_text_ + ")";
  const uint64_t done = DoneMs();
  if (finished_ && succeeded_) {
    view.percent = kFullPercent;
  } else {
    const int percent =
        total_ms_ == 0 ? 0 : static_cast<int>(uint64_t{kFullPercent} * done / total_ms_);
    shown_percent_ = std::max(shown_percent_, std::min(percent, kMaxRunningPercent));
    view.percent = shown_percent_;
  }
  const uint64_t left = total_ms_ - done + uint64_t{exchange_ms_} * ExchangesLeft();
  shown_left_ms_ = finished_ ? 0 : std::min(shown_left_ms_, left);
  view.left_ms = static_cast<uint32_t>(std::min<uint64_t>(shown_left_ms_, UINT32_MAX));
  return view;
}

}  // namespace zentor
