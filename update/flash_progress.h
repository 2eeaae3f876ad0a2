#pragma once

// What a front-end shows of a running flash: the phase in words (connecting,
// reading the module, writing block k of n, waiting for the module to
// restart), the share done and the time left. Both are reckoned from the
// waits the session is bound to keep (every block's tunnel pauses and poll
// wait, the five seconds of the module's restart), which make up nearly all
// of a run, plus the time its exchanges take. The session tells each wait
// slice by slice, so the share and the time left move on by the clock while
// a wait lasts. What no plan foresees (the status reads of a busy module, a
// request sent again) is counted in the text instead: "module busy: status
// read 12 of 50", "connecting to 127.0.0.1:61682 (no answer: try 2 of 4)".
// The share never goes back and the time left never rises; it is 0:00 once
// the run has ended. Toolkit-free; the window's bar and the command-line
// programs' progress lines draw from it.

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "plccom/link.h"
#include "update/flash_session.h"

namespace zentor {

struct ProgressView {
  // The step the text names: kOpening (connecting to the CPM), kIdentifying
  // (reading the module), kWriting (the blocks), kClosing (the restart wait).
  FlashPhase phase = FlashPhase::kOpening;
  std::string text;                         // "writing block 17 of 328"
  int percent = 0;                          // 0 to 100; 100 only once the run succeeded
  uint32_t left_ms = 0;                     // estimated time left
  bool done = false;                        // the run has ended (successfully or not)
  uint32_t repeats = 0;  // requests sent again so far (FlashProgress::Repeating)
  // The status read of a busy module the text counts, and the most there
  // will be; 0 when the text counts none.
  uint32_t busy_read = 0;
  uint32_t busy_limit = 0;
};

// "writing block 17 of 328   5 %  time left 0:58".
std::string ProgressLineText(const ProgressView& view);

// The same for a progress bar's own text, without the padding a terminal
// line keeps its columns with: "writing block 17 of 328 - 5 % - 0:58 left";
// "done - 100 %" at the end, where no time is left.
std::string ProgressBarText(const ProgressView& view);

// A repeat as the progress counts it: "no answer: try 2 of 4".
std::string RepeatText(const LinkRepeat& repeat);

// Which views of a run a log that is no terminal gets a line for: the first,
// each new phase and the end, each time the share reaches a new tenth, each
// request sent again, the first time the module is found busy, and each
// tenth of the poll limit that a busy module's reads reach for the first
// time in the run (so a module busy after every block adds one line, not
// one per block). The seconds of a wait and the other reads of a busy
// module show only in the text of the next line.
class PlainProgressLines {
 public:
  bool Takes(const ProgressView& view);

 private:
  bool printed_ = false;
  int last_tenth_ = -1;
  FlashPhase last_phase_ = FlashPhase::kOpening;
  bool last_done_ = false;
  uint32_t last_repeats_ = 0;
  uint32_t most_busy_read_ = 0;  // the highest busy read a line was printed for
};

// The prescribed waits of a whole run that writes block_count blocks: the
// identification's pauses, each block's write and status pauses and poll
// wait, and the closing write's wait, pause, restart wait and status pause.
uint64_t PrescribedWaitMs(uint64_t block_count);

class FlashProgress {
 public:
  // target_text names the CPM ("127.0.0.1:61682"); block_count is the number
  // of blocks the image sends from its start offset.
  FlashProgress(Clock& clock, std::string target_text, FlashSlot slot, uint32_t block_count);

  // The session's reports, passed on by its observer.
  void PhaseChanged(FlashPhase phase);
  void BlockBegins(uint32_t block, uint32_t block_count);
  void Waiting(uint32_t milliseconds);
  void PollBegins(uint32_t read, uint32_t limit);
  // A request goes out again (LinkServices::repeating).
  void Repeating(const LinkRepeat& repeat);
  // The run has ended; a success shows 100 %.
  void Finished(bool succeeded);

  // The view now: the share and the time left move on with the clock through
  // a wait that is under way.
  ProgressView View();

 private:
  void Update(std::string text, uint64_t planned_done_ms);
  // Takes a wait that has passed into the prescribed waits behind the run.
  void Settle();
  // How much of the prescribed wait under way has passed.
  uint32_t WaitedMs();
  uint64_t DoneMs();
  uint64_t BlocksDoneMs(uint32_t blocks) const;
  uint32_t ExchangesLeft() const;

  Clock& clock_;
  std::string target_text_;
  FlashSlot slot_;
  uint32_t block_count_;
  uint64_t total_ms_;

  FlashPhase phase_ = FlashPhase::kOpening;
  std::string text_;
  std::string repeat_text_;       // "no answer: try 2 of 4" after a repeat
  uint32_t repeats_ = 0;
  uint64_t planned_done_ms_ = 0;  // prescribed waits behind the run
  uint32_t wait_tick_ = 0;        // when the prescribed wait under way began
  uint32_t wait_ms_ = 0;          // a prescribed wait under way (0: none)
  uint32_t block_ = 0;            // the block being written, 0 before the first
  uint32_t poll_read_ = 0;        // the status read waited for, 0 before the first
  bool closing_ = false;
  uint32_t busy_read_ = 0;
  uint32_t busy_limit_ = 0;
  // The restart wait: under way, and how long it lasted once over.
  bool restart_waiting_ = false;
  uint32_t restart_waited_ms_ = 0;
  bool finished_ = false;
  bool succeeded_ = false;
  int shown_percent_ = 0;              // the share never goes back
  uint64_t shown_left_ms_ = UINT64_MAX;  // the time left never rises
  // The time exchanges take, measured from the first block on.
  uint32_t writing_start_tick_ = 0;
  uint64_t writing_start_planned_ms_ = 0;
  uint32_t exchange_ms_;
  // The waits and exchanges of a busy module's further status reads since
  // the first block.
  uint64_t extra_ms_ = 0;
  uint32_t extra_exchanges_ = 0;
  // When the identification began, and the repeats before it.
  uint32_t identifying_tick_ = 0;
  uint32_t identifying_repeats_ = 0;
};

}  // namespace zentor
