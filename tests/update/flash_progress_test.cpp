// The progress a front-end shows of a session: the phases in words, a share
// that grows with the time the run really takes, and a time left that holds
// from the first block on, through the session on the simulator and the fake
// clock.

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
  bool ConfirmFlash(const std::string&) override { return true; }
  void Record() { seen.push_back({clock_.TickCount(), progress_.View()}); }

  std::vector<Seen> seen;

 private:
  FlashProgress& progress_;
  Clock& clock_;
};

// A module that answers busy to two status reads after each block: the run
// takes longer than its prescribed waits, and the estimate must learn it.
sim::SimModuleConfig SlowModule() {
  sim::SimModuleConfig config;
  config.busy_polls_after_block = 2;
  config.ident_after = kImageIdentText;
  return config;
}

TEST(FlashProgressTest, PhasesShareAndTimeLeftFollowTheRun) {
  SimRig rig(SlowModule());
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

  std::vector<std::string> texts;
  std::vector<FlashPhase> phases;
  for (const Seen& s : observer.seen) {
    if (texts.empty() || texts.back() != s.view.text) texts.push_back(s.view.text);
    if (phases.empty() || phases.back() != s.view.phase) phases.push_back(s.view.phase);
    const FlashPhase named = s.view.text.rfind("reading", 0) == 0   ? FlashPhase::kIdentifying
                             : s.view.text.rfind("writing", 0) == 0 ? FlashPhase::kWriting
                                                                    : FlashPhase::kClosing;
    EXPECT_EQ(s.view.phase, named) << s.view.text;
  }
  // Each phase once, and a text changes its phase only where it names another.
  EXPECT_EQ(phases, (std::vector<FlashPhase>{FlashPhase::kIdentifying, FlashPhase::kWriting,
                                             FlashPhase::kClosing}));
  std::vector<std::string> expected = {"reading the module 0:0"};
  for (int block = 1; block <= 10; ++block) {
    expected.push_back("writing block " + std::to_string(block) + " of 10");
  }
  expected.push_back("waiting for the module to restart");
  expected.push_back("done");
  EXPECT_EQ(texts, expected);

  int previous = 0;
  for (const Seen& s : observer.seen) {
    EXPECT_GE(s.view.percent, previous) << s.view.text << ": the share never goes back";
    previous = s.view.percent;
    if (!s.view.done) {
      EXPECT_LT(s.view.percent, 100) << s.view.text;
    }
    // From the second block on, the time left is the time the run still
    // took, within a tenth: no jump after the long first poll wait.
    const bool later_block =
        s.view.text.rfind("writing block", 0) == 0 && s.view.text != "writing block 1 of 10";
    if (later_block) {
      const double actual = end - s.tick;
      EXPECT_LT(std::abs(static_cast<double>(s.view.left_ms) - actual), 0.1 * actual)
          << s.view.text << ": " << s.view.left_ms << " ms left, " << actual << " ms taken";
    }
  }
  EXPECT_EQ(observer.seen.back().view.percent, 100);
  EXPECT_EQ(observer.seen.back().view.left_ms, 0u);

  // The restart wait is a share of its own, not a pause at 100 %.
  for (const Seen& s : observer.seen) {
    if (s.view.text != "waiting for the module to restart") continue;
    EXPECT_LT(s.view.percent, 90);
    EXPECT_GE(s.view.left_ms, 5000u);
    break;
  }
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
           Case{{FlashPhase::kClosing, "waiting for the module to restart", 97, 600000, false},
                "waiting for the module to restart - 97 % - 10:00 left"},
           Case{{FlashPhase::kClosing, "done", 100, 0, true}, "done - 100 %"},
           Case{{FlashPhase::kWriting, "writing block 3 of 5", 40, 1200, true},
                "writing block 3 of 5 - 40 %"},
       }) {
    EXPECT_EQ(ProgressBarText(c.view), c.text);
  }
}

}  // namespace
}  // namespace zentor::testing
