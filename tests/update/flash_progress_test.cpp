// The progress a front-end shows of a session: the phases in words, a share
// that moves on through every prescribed wait by the clock, the status reads
// of a busy module counted in the text, and a time left that never rises,
// through the session on the simulator and the fake clock.

#include "update/flash_progress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/update/update_rig.h"

namespace zentor::testing {
namespace {

struct Seen {
  uint32_t tick;
  ProgressView view;
};

// Passes the session's reports to the progress and records every view.
class ProgressObserver final : public FlashObserver {
 public:
  ProgressObserver(FlashProgress& progress, Clock& clock) : progress_(progress), clock_(clock) {}
  void PhaseChanged(FlashPhase phase) override {
    progress_.PhaseChanged(phase);
    Record();
  }
  void BlockBegins(uint32_t block, uint32_t block_count) override {
    progress_.BlockBegins(block, block_count);
    Record();
  }
  void Waiting(uint32_t milliseconds) override {
    progress_.Waiting(milliseconds);
    Record();
  }
  void WaitGoesOn(uint32_t, uint32_t) override { Record(); }
  void PollBegins(uint32_t read, uint32_t limit) override {
    progress_.PollBegins(read, limit);
    Record();
  }
  bool ConfirmFlash(const std::string&) override { return true; }
  void Record() { seen.push_back({clock_.TickCount(), progress_.View()}); }

  std::vector<Seen> seen;

 private:
  FlashProgress& progress_;
  Clock& clock_;
};

// The texts in the order they first showed, each once in a row.
std::vector<std::string> TextsOf(const std::vector<Seen>& seen) {
  std::vector<std::string> texts;
  for (const Seen& s : seen) {
    if (texts.empty() || texts.back() != s.view.text) texts.push_back(s.view.text);
  }
  return texts;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

constexpr char kRestartText[] = "waiting for the module to restart (";

// A module that answers every status read at once, and one that answers
// busy to two status reads after each block: the slow one's run takes longer
// than its prescribed waits, and the text counts those reads.
TEST(FlashProgressTest, PhasesShareAndTimeLeftFollowTheRun) {
  struct Case {
    const char* name;
    uint32_t busy_polls;
  };
  for (const Case& c : {Case{"steady", 0}, Case{"slow", 2}}) {
    SCOPED_TRACE(c.name);
    sim::SimModuleConfig config;
    config.busy_polls_after_block = c.busy_polls;
    config.ident_after = kImageIdentText;
    SimRig rig(config);
    ASSERT_EQ(rig.open_result, OpenCode::kOpen);
    const FirmwareImage image = ImageOf(PatternImage(2000));  // 10 blocks
    FlashProgress progress(rig.clock, "127.0.0.1:61682", FlashSlot{0, 0}, 10);
    ProgressObserver observer(progress, rig.clock);
    const ProgressView first = progress.View();
    EXPECT_EQ(first.text, "connecting to 127.0.0.1:61682");
    EXPECT_EQ(first.percent, 0);
    FlashSession session(image, FlashSlot{0, 0}, rig.clock, observer);
    ASSERT_TRUE(session.WriteModule(rig.plc).ok());
    progress.Finished(true);
    observer.Record();
    const uint32_t end = rig.clock.TickCount();

    std::vector<FlashPhase> phases;
    for (const Seen& s : observer.seen) {
      if (phases.empty() || phases.back() != s.view.phase) phases.push_back(s.view.phase);
      const FlashPhase named = StartsWith(s.view.text, "reading")   ? FlashPhase::kIdentifying
                               : StartsWith(s.view.text, "writing") ? FlashPhase::kWriting
                               : StartsWith(s.view.text, "module busy") ? FlashPhase::kWriting
                                                                        : FlashPhase::kClosing;
      EXPECT_EQ(s.view.phase, named) << s.view.text;
      EXPECT_EQ(s.view.busy_read > 0, StartsWith(s.view.text, "module busy")) << s.view.text;
    }
    // Each phase once, and a text changes its phase only where it names another.
    EXPECT_EQ(phases, (std::vector<FlashPhase>{FlashPhase::kIdentifying, FlashPhase::kWriting,
                                               FlashPhase::kClosing}));
    std::vector<std::string> expected = {"reading the module 0:0"};
    for (int block = 1; block <= 10; ++block) {
      expected.push_back("writing block " + std::to_string(block) + " of 10");
      for (uint32_t read = 2; read <= c.busy_polls + 1; ++read) {
        expected.push_back("module busy: status read " + std::to_string(read) + " of 50");
      }
    }
    // The restart wait counts its seconds.
    for (int second = 0; second <= 5; ++second) {
      expected.push_back(kRestartText + std::to_string(second) + " s of 5)");
    }
    expected.push_back("done");
    EXPECT_EQ(TextsOf(observer.seen), expected);

    int previous_percent = 0;
    uint32_t previous_left = UINT32_MAX;
    for (const Seen& s : observer.seen) {
      EXPECT_GE(s.view.percent, previous_percent) << s.view.text << ": the share never goes back";
      EXPECT_LE(s.view.left_ms, previous_left) << s.view.text << ": the time left never rises";
      previous_percent = s.view.percent;
      previous_left = s.view.left_ms;
      if (!s.view.done) {
        EXPECT_LT(s.view.percent, 100) << s.view.text;
      }
      const double actual = end - s.tick;
      if (c.busy_polls == 0) {
        // From the second block on, the time left is the time the run still
        // took, within a tenth: no jump after the long first poll wait.
        if (StartsWith(s.view.text, "writing block") && s.view.text != "writing block 1 of 10") {
          EXPECT_LT(std::abs(static_cast<double>(s.view.left_ms) - actual), 0.1 * actual)
              << s.view.text << ": " << s.view.left_ms << " ms left, " << actual << " ms taken";
        }
      } else {
        // The reads of a busy module are no wait the plan knew of: the time
        // left counts the prescribed ones and stays below what the run took.
        EXPECT_LE(s.view.left_ms, actual) << s.view.text;
      }
    }
    EXPECT_EQ(observer.seen.back().view.percent, 100);
    EXPECT_EQ(observer.seen.back().view.left_ms, 0u);

    // The restart wait is a share of its own, not a pause at 100 %: the
    // share and the time left move on with every second of it.
    std::vector<Seen> restart;
    for (const Seen& s : observer.seen) {
      if (StartsWith(s.view.text, kRestartText)) restart.push_back(s);
    }
    ASSERT_FALSE(restart.empty());
    EXPECT_LT(restart.front().view.percent, 50);
    EXPECT_GE(restart.front().view.left_ms, 5000u);
    EXPECT_GE(restart.back().view.percent - restart.front().view.percent, 45);
    // The time left goes down with the clock through the wait.
    EXPECT_EQ(restart.front().view.left_ms - restart.back().view.left_ms,
              restart.back().tick - restart.front().tick);
    EXPECT_GE(restart.back().tick - restart.front().tick, 5000u);
    for (size_t k = 1; k < restart.size(); ++k) {
      if (restart[k].tick - restart[k - 1].tick < 1000) continue;
      EXPECT_GT(restart[k].view.percent, restart[k - 1].view.percent) << restart[k].view.text;
    }
  }
}

// A module that stays busy after its first block: the text counts every
// status read up to the limit while the share and the time left hold, and
// the run's end leaves no time left.
TEST(FlashProgressTest, BusyModuleCountsItsStatusReads) {
  sim::SimModuleConfig config;
  config.busy_forever_blocks = true;
  SimRig rig(config);
  ASSERT_EQ(rig.open_result, OpenCode::kOpen);
  const FirmwareImage image = ImageOf(PatternImage(4000));  // 20 blocks
  FlashProgress progress(rig.clock, "127.0.0.1:61682", FlashSlot{0, 0}, 20);
  ProgressObserver observer(progress, rig.clock);
  FlashSession session(image, FlashSlot{0, 0}, rig.clock, observer);
  const FlashResult result = session.WriteModule(rig.plc);
  EXPECT_EQ(result.outcome, FlashOutcome::kModuleBusy);
  progress.Finished(false);
  observer.Record();

  std::vector<std::string> expected = {"reading the module 0:0", "writing block 1 of 20"};
  for (int read = 2; read <= 50; ++read) {
    expected.push_back("module busy: status read " + std::to_string(read) + " of 50");
  }
  EXPECT_EQ(TextsOf(observer.seen), expected);

  std::vector<Seen> busy;
  for (const Seen& s : observer.seen) {
    if (s.view.busy_read > 0 && !s.view.done) busy.push_back(s);
  }
  ASSERT_FALSE(busy.empty());
  EXPECT_GT(busy.back().tick - busy.front().tick, 5000u) << "49 reads of 60 ms and 50 ms each";
  for (const Seen& s : busy) {
    EXPECT_EQ(s.view.percent, busy.front().view.percent) << s.view.text;
    EXPECT_EQ(s.view.left_ms, busy.front().view.left_ms) << s.view.text;
  }
  const ProgressView last = observer.seen.back().view;
  EXPECT_TRUE(last.done);
  EXPECT_EQ(last.text, "module busy: status read 50 of 50");
  EXPECT_LT(last.percent, 100);
  EXPECT_EQ(last.left_ms, 0u);
}

TEST(FlashProgressTest, ShareMovesOnThroughAWaitAndAFailureStopsShort) {
  FakeClock clock(500);
  FlashProgress progress(clock, "127.0.0.1:61682", FlashSlot{1, 2}, 1);
  progress.PhaseChanged(FlashPhase::kIdentifying);
  EXPECT_EQ(progress.View().text, "reading the module 1:2");
  progress.PhaseChanged(FlashPhase::kWriting);
  progress.BlockBegins(1, 1);
  progress.Waiting(1000);
  const ProgressView waiting = progress.View();
  clock.Advance(std::chrono::milliseconds(600));
  const ProgressView later = progress.View();
  EXPECT_GT(later.percent, waiting.percent);
  EXPECT_EQ(waiting.left_ms - later.left_ms, 600u);
  progress.Finished(false);
  const ProgressView failed = progress.View();
  EXPECT_TRUE(failed.done);
  EXPECT_LT(failed.percent, 100);
  EXPECT_EQ(failed.left_ms, 0u);
}

TEST(FlashProgressTest, PrescribedWaitsOfARun) {
  // Identification 105 ms; blocks 1100, 160, 160; closing 5160.
  EXPECT_EQ(PrescribedWaitMs(3), 105u + 1100u + 160u + 160u + 5160u);
  EXPECT_EQ(PrescribedWaitMs(328), 105u + 1100u + 327u * 160u + 5160u);
  EXPECT_EQ(ProgressLineText({FlashPhase::kWriting, "writing block 17 of 328", 5, 58001, false}),
            "writing block 17 of 328    5 %  time left 0:59");
}

// A bar's text: the phase and the share, the time left while there is some
// (rounded up to whole seconds, as the terminal line does).
TEST(FlashProgressTest, BarText) {
  struct Case {
    ProgressView view;
    const char* text;
  };
  for (const Case& c : {
           Case{{FlashPhase::kOpening, "connecting to 127.0.0.1:61682", 0, 9500, false},
                "connecting to 127.0.0.1:61682 - 0 % - 0:10 left"},
           Case{{FlashPhase::kWriting, "writing block 17 of 328", 5, 58001, false},
                "writing block 17 of 328 - 5 % - 0:59 left"},
           Case{{FlashPhase::kClosing, "waiting for the module to restart (3 s of 5)", 97,
                 600000, false},
                "waiting for the module to restart (3 s of 5) - 97 % - 10:00 left"},
           Case{{FlashPhase::kClosing, "done", 100, 0, true}, "done - 100 %"},
           Case{{FlashPhase::kWriting, "writing block 3 of 5", 40, 1200, true},
                "writing block 3 of 5 - 40 %"},
       }) {
    EXPECT_EQ(ProgressBarText(c.view), c.text);
  }
}

// A repeat in words: why the attempt before failed, and which attempt of how
// many goes out now.
TEST(FlashProgressTest, RepeatText) {
  struct Case {
    StatusKind failed;
    const char* text;
  };
  for (const Case& c : {
           Case{StatusKind::kNoAnswer, "no answer: try 2 of 4"},
           Case{StatusKind::kReceiveFailed, "no answer: try 2 of 4"},
           Case{StatusKind::kOk, "no answer: try 2 of 4"},  // an answer without the data asked for
           Case{StatusKind::kBadAnswer, "no valid answer: try 2 of 4"},
           Case{StatusKind::kForeignAnswer, "no valid answer: try 2 of 4"},
           Case{StatusKind::kSendFailed, "not sent: try 2 of 4"},
       }) {
    EXPECT_EQ(RepeatText(LinkRepeat{2, 4, Status{c.failed, 0}}), c.text);
  }
}

}  // namespace
}  // namespace zentor::testing
