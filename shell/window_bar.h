#pragma once

// What a window's progress bar says, the same in every window front-end:
// during a run the phase, the share and the time left; a close asked for
// while the run goes on; after the run its last result (RunReport's
// last_result_text, or a reading's result text), in the error colour when
// the run failed. A text too long for the bar is shortened here, by whole
// words, the window measuring; its whole text stays in the bar's tool tip.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "update/flash_progress.h"
#include "update/flash_run.h"
#include "update/read_run.h"

namespace zentor {

// kScan reads every slot of the CPM into the module list (ModuleList), under
// no module lock, and writes nothing, not even to the log.
enum class RunKind { kFlash, kReadModule, kScan };

// How the bar's last run ended: kNone while it is idle or a run goes on.
enum class BarState { kNone, kSucceeded, kFailed };

// What the progress bar shows of the current or the last run.
struct RunBar {
  RunKind kind = RunKind::kFlash;
  BarState state = BarState::kNone;
  // During a run its phase, share and time left (RunBarText, with the
  // close-pending text before it while a close waits); after it how it ended:
  // RunReport's last_result_text, or the reading's result text. Shown whole
  // as the bar's tool tip.
  std::string text;
  // After a failure what kind of failure it was ("CPM not reachable"), which
  // the bar shows when the whole text does not fit (FittingBarText).
  std::string failure_kind;
  // The run's share done from its last report, 0 to 100.
  int percent = 0;
  // A FLASH run's blocks once its writing began: done (which may pass total)
  // of total.
  bool blocks_begun = false;
  int64_t blocks_done = 0;
  int64_t blocks_total = 0;
};

// Put before the run's text while a close waits for the run's end.
inline constexpr char kClosePendingText[] = "The window closes when the run ends";

// The colour of a failed run's bar in every window: the red that the
// systems' own error states draw.
struct BarColour {
  uint8_t red, green, blue;
};
inline constexpr BarColour kFailedBarColour{0xC4, 0x2B, 0x1C};

// "writing block 17 of 328 - 5 % - 0:58 left"; with close_pending "The
// window closes when the run ends: writing block 17 of 328 - 5 % - 0:58 left".
// A view without a text (none came yet) gives the close-pending text alone,
// or nothing.
std::string RunBarText(const ProgressView& view, bool close_pending);

// What kind of failure ended a FLASH run, in a few words: "CPM not
// reachable", "module busy", "block refused"; empty for a success.
std::string FlashFailureKind(const RunResult& result);
// The same for a reading of the module.
std::string ReadFailureKind(const ReadRunOutcome& outcome);
// The same for a scan of the modules: empty when every slot was read or the
// scan was stopped.
std::string ScanFailureKind(FlashOutcome outcome);
// The headline of a scan that failed.
inline constexpr char kScanFailedHeadline[] = "Modules not read";

// The bar's text in the room it has, fits telling whether a text fits: the
// whole text; else after a failure the run's headline and the kind
// ("Firmware write failed: CPM not reachable"), then the kind alone
// ("failed: CPM not reachable"); else as many whole words of the shortest of
// them as fit, followed by "...". A word is never cut.
std::string FittingBarText(const RunBar& bar, const std::function<bool(std::string_view)>& fits);

}  // namespace zentor
