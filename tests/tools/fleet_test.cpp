// Plans of many modules behind several simulated CPMs, run in this process
// on a clock that never sleeps: every module holds its image, modules behind
// one CPM one after the other, a failing module fails only its own target,
// resuming from a report, skipping current modules, verifying, dry runs and
// interruptions.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/run_lock.h"
#include "tests/tools/fleet_rig.h"
#include "tools/fleet_run.h"
#include "update/flash_session.h"
#include "update/run_lock.h"

namespace zentor::testing {
namespace {

using std::chrono::milliseconds;
using tool::FleetOutcome;
using tool::FleetSettings;
using tool::FlashTarget;
using tool::TargetRecord;
using tool::TargetResult;

constexpr char kStars[] = "********************************************************";

// Keeps what the run tells; hooks let a test act at a moment of the run.
class RecordingListener final : public tool::FleetListener {
 public:
  void TargetStarts(const FlashTarget& target) override {
    if (on_start) on_start(target);
  }
  void TargetProgress(const FlashTarget& target, int64_t position, int64_t) override {
    if (on_progress) on_progress(target, position);
  }
  void TargetNote(const FlashTarget&, const std::string& text) override { notes.push_back(text); }
  void TargetEnds(const FlashTarget&, const TargetRecord& record) override {
    ended.push_back(record);
  }
  void Interrupted(int count) override { interruptions.push_back(count); }

  std::function<void(const FlashTarget&)> on_start;
  std::function<void(const FlashTarget&, int64_t)> on_progress;
  std::vector<std::string> notes;
  std::vector<TargetRecord> ended;
  std::vector<int> interruptions;
};

class FleetTest : public ToolRig {
 protected:
  FleetOutcome Run(const std::vector<FlashTarget>& targets, FleetSettings settings = {},
                   const std::set<std::string>& resumed = {}, RunLocks* locks = nullptr) {
    tool::FleetEnvironment environment{
        links_,
        clock_,
        log_,
        "zentor-tool {ver. test}",
        {dir_.string() + "/"},
        [] { return std::string("24.12.26 06:00:00"); },
        [] { return std::string("2026-12-24T06:00:00+00:00"); },
        [this] { return interrupts_.load(); },
        {},
        listener_,
        locks};
    return tool::RunFleet(targets, resumed, settings, environment);
  }

  // The log's blocks, each from its asterisk line on.
  std::vector<std::vector<std::string>> LogBlocks() const {
    std::vector<std::vector<std::string>> blocks;
    for (const std::string& line : log_.lines()) {
      if (line == kStars) blocks.emplace_back();
      if (blocks.empty()) ADD_FAILURE() << "a line before the first block: " << line;
      if (!blocks.empty()) blocks.back().push_back(line);
    }
    return blocks;
  }

  MemoryLog log_;
  RecordingListener listener_;
  std::atomic<int> interrupts_{0};
};

// Three CPMs with two modules each, the plan's lines mixed across them; one
// module refuses its second block.
TEST_F(FleetTest, ThreeCpmsInParallelModulesBehindOneCpmInTurn) {
  StartSim({"--ident", "IO16 V1.00", "--cpm", "--module", "0:1", "--module", "0:2", "--cpm",
            "--module", "0:1", "--module", "1:0", "--cpm", "--module", "0:1", "--module", "0:2",
            "--nak-block", "2"});
  const std::string a = Firmware("a.zpk", "IO16", "V2.00", 450, 1);
  const std::string b = Firmware("b.zpk", "IO16", "V2.00", 650, 2);
  const std::vector<FlashTarget> targets = {
      Target(1, 0, 1, a, 2), Target(2, 0, 1, b, 3), Target(3, 0, 1, a, 4),
      Target(1, 0, 2, b, 5), Target(2, 1, 0, a, 6), Target(3, 0, 2, b, 7),
  };
  // The clock never sleeps, so one worker could finish a CPM before another
  // worker starts: each first sleep waits until three workers are at work.
  std::mutex mutex;
  std::condition_variable all_working;
  std::set<std::thread::id> working;
  clock_.on_sleep = [&](milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    working.insert(std::this_thread::get_id());
    all_working.notify_all();
    all_working.wait_for(lock, std::chrono::seconds(5), [&] { return working.size() == 3; });
  };
  const FleetOutcome outcome = Run(targets);

  EXPECT_EQ(outcome.exit_code, 4);
  ASSERT_EQ(outcome.records.size(), 6u);
  for (size_t k = 0; k < targets.size(); ++k) {
    const TargetRecord& record = outcome.records[k];
    EXPECT_EQ(record.line, targets[k].line);
    EXPECT_EQ(record.ident_before, "IO16 V1.00") << record.line;
    const bool refusing = k == 5;
    EXPECT_EQ(record.result, refusing ? TargetResult::kFailed : TargetResult::kWritten)
        << record.line << " " << record.reason;
    EXPECT_EQ(record.exit_code, refusing ? 4 : 0) << record.line;
    const size_t cpm = k % 3 + 1;
    EXPECT_EQ(Holds(cpm, targets[k].slot.rack, targets[k].slot.position, targets[k].firmware),
              !refusing)
        << record.line;
  }
  EXPECT_EQ(outcome.records[5].reason,
            "module 0:2 refused block 2 of 4 (answer 0x15); the module now holds part of the new "
            "image and must be written again before it is used");

  const std::vector<SimRecordLine> record = Record();
  const auto overlap = FindSlotOverlap(record);
  EXPECT_FALSE(overlap) << "cpm " << overlap->cpm << ": slot " << overlap->slot_b
                        << " began inside slot " << overlap->slot_a << " at request "
                        << overlap->seq;
  // Each CPM was worked on a thread of its own, with the prescribed waits: the
  // closing write's 5000 ms once per module that got that far.
  std::vector<size_t> closing_waits;
  for (const auto& sleeps : clock_.SleepsByThread()) {
    closing_waits.push_back(static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), milliseconds(5000))));
  }
  std::sort(closing_waits.begin(), closing_waits.end());
  EXPECT_EQ(closing_waits, (std::vector<size_t>{1, 2, 2}));

  // One whole block per run in the one log, however the runs overlapped.
  const auto blocks = LogBlocks();
  ASSERT_EQ(blocks.size(), 6u);
  for (const auto& block : blocks) {
    // The designed seven with what the module reports after a write, or the
    // reason of a failed one, the target, the image's SHA-256 and the duration.
    ASSERT_EQ(block.size(), 11u);
    EXPECT_EQ(block[1], "zentor-tool {ver. test}");
    EXPECT_EQ(block[2], "24.12.26 06:00:00");
    EXPECT_EQ(block[4], "module : IO16 V1.00 ");
    EXPECT_EQ(block[5], "file   : IO16 V2.00");
    const bool failed = block[6] == "result : Firmware write failed";
    EXPECT_TRUE(failed || (block[6] == "now    : IO16 V2.00" &&
                           block[7] == "result : Firmware write successful"))
        << block[6];
  }
}

// Skipped when current (same family and version), written and verified
// otherwise; the identification a module reports after its closing write
// comes from --ident-after, or stays with --keep-ident.
TEST_F(FleetTest, SkipCurrentAndVerify) {
  StartSim({"--ident", "IO16 V1.00", "--module", "0:1", "--ident-after", "IO16 DIGITAL V2.0  ",
            "--module", "0:2", "--ident-after", "IO16 V1.50", "--module", "0:3", "--keep-ident"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  const std::vector<FlashTarget> targets = {Target(1, 0, 1, file), Target(1, 0, 2, file),
                                            Target(1, 0, 3, file)};
  FleetSettings verify;
  verify.verify = true;
  const FleetOutcome first = Run(targets, verify);
  EXPECT_EQ(first.exit_code, 4);
  ASSERT_EQ(first.records.size(), 3u);
  EXPECT_EQ(first.records[0].result, TargetResult::kWritten) << first.records[0].reason;
  EXPECT_EQ(first.records[0].ident_after, "IO16 DIGITAL V2.0");
  EXPECT_EQ(first.records[1].result, TargetResult::kFailed);
  EXPECT_EQ(first.records[1].ident_after, "IO16 V1.50");
  EXPECT_EQ(first.records[1].reason, "the module reports 1.50 after the write; the file is 2.00");
  EXPECT_EQ(first.records[1].exit_code, 4);
  EXPECT_EQ(first.records[2].result, TargetResult::kFailed);
  EXPECT_EQ(first.records[2].ident_after, "IO16 V1.00");
  // Every module was written all the same.
  for (const int position : {1, 2, 3}) {
    EXPECT_TRUE(Holds(1, 0, static_cast<uint8_t>(position), file)) << position;
  }

  const size_t requests_before = Record().size();
  FleetSettings skip;
  skip.skip_current = true;
  skip.verify = false;
  const FleetOutcome second = Run(targets, skip);
  ASSERT_EQ(second.records.size(), 3u);
  EXPECT_EQ(second.records[0].result, TargetResult::kCurrent);
  EXPECT_EQ(second.records[0].ident_before, "IO16 DIGITAL V2.0");
  EXPECT_EQ(second.records[1].result, TargetResult::kWritten);
  EXPECT_EQ(second.records[2].result, TargetResult::kWritten);
  EXPECT_EQ(second.exit_code, 0);
  const std::vector<SimRecordLine> record = Record();
  const std::vector<SimRecordLine> later(record.begin() + static_cast<long>(requests_before),
                                         record.end());
  EXPECT_TRUE(WritesTo(later, 1, 1).empty());
  EXPECT_FALSE(WritesTo(later, 1, 2).empty());
}

// A dry run reads identifications and converts files; it sends neither the
// control word nor a write.
TEST_F(FleetTest, DryRunWritesNothing) {
  StartSim({"--ident", "IO16 V1.00", "--module", "0:1", "--module", "0:2", "--ident",
            "IO16 V2.00"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  FleetSettings settings;
  settings.dry_run = true;
  settings.skip_current = true;
  const FleetOutcome outcome =
      Run({Target(1, 0, 1, file), Target(1, 0, 2, file), Target(1, 0, 5, file)}, settings);
  ASSERT_EQ(outcome.records.size(), 3u);
  EXPECT_EQ(outcome.records[0].result, TargetResult::kWouldWrite);
  EXPECT_EQ(outcome.records[0].ident_before, "IO16 V1.00");
  EXPECT_EQ(outcome.records[1].result, TargetResult::kCurrent);
  EXPECT_EQ(outcome.records[2].result, TargetResult::kFailed);
  EXPECT_EQ(outcome.records[2].reason, "no module at 0:5 (the CPM reports the slot empty)");
  EXPECT_EQ(outcome.exit_code, 4);

  constexpr int kControlWordService = 0x09;
  for (const SimRecordLine& line : Record()) {
    EXPECT_NE(line.service, kControlWordService) << "request " << line.seq;
    EXPECT_NE(line.command, 0xA6) << "request " << line.seq;
  }
  EXPECT_TRUE(log_.lines().empty());
}

// After the first interruption no target starts; the running one finishes.
TEST_F(FleetTest, FirstInterruptionLetsTheRunningTargetFinish) {
  StartSim({"--ident", "IO16 V1.00", "--module", "0:1", "--module", "0:2", "--cpm", "--cpm"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  listener_.on_start = [this](const FlashTarget&) { interrupts_ = 1; };
  FleetSettings one_at_a_time;
  one_at_a_time.jobs = 1;
  const std::vector<FlashTarget> targets = {Target(1, 0, 1, file), Target(1, 0, 2, file),
                                            Target(2, 0, 1, file)};
  const FleetOutcome outcome = Run(targets, one_at_a_time);
  EXPECT_EQ(outcome.exit_code, 130);
  EXPECT_TRUE(outcome.interrupted);
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(outcome.records[0].result, TargetResult::kWritten);
  EXPECT_TRUE(Holds(1, 0, 1, file));
  EXPECT_EQ(outcome.not_started.size(), 2u);
  EXPECT_EQ(listener_.interruptions, std::vector<int>{1});
}

// An interruption during the 5 s wait after the closing write: the first
// leaves that wait whole (the running target finishes and is written), the
// second ends it at once (the target is cancelled and nothing follows it).
TEST_F(FleetTest, OnlyTheSecondInterruptionCutsTheWaitOfARunningTarget) {
  StartSim({"--ident", "IO16 V1.00", "--module", "0:1", "--module", "0:2"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  const auto whole_closing_waits = [this] {
    size_t count = 0;
    for (const auto& sleeps : clock_.SleepsByThread()) {
      count += static_cast<size_t>(
          std::count(sleeps.begin(), sleeps.end(), milliseconds(kClosingFirstWaitMs)));
    }
    return count;
  };
  const struct {
    int interrupts;
    uint8_t position;
    TargetResult result;
    size_t whole_waits;
  } cases[] = {{1, 1, TargetResult::kWritten, 1}, {2, 2, TargetResult::kCancelled, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interrupts);
    interrupts_ = 0;
    clock_.during_sleep = [this, &c](milliseconds duration) {
      if (duration == milliseconds(kClosingFirstWaitMs)) interrupts_ = c.interrupts;
    };
    const size_t before = whole_closing_waits();
    const FleetOutcome outcome = Run({Target(1, 0, c.position, file)});
    EXPECT_EQ(outcome.exit_code, 130);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].result, c.result) << outcome.records[0].reason;
    EXPECT_EQ(whole_closing_waits() - before, c.whole_waits);
  }
}

// The second interruption stops each running target at its next safe point:
// no block and no closing write after it, and each is recorded as cancelled.
TEST_F(FleetTest, SecondInterruptionCancelsEveryRunningTarget) {
  StartSim({"--ident", "IO16 V1.00", "--module", "0:1", "--module", "0:2", "--cpm", "--cpm"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00", 1064);  // 6 blocks
  // Both CPMs' first targets get past their second block; then both signals.
  std::mutex mutex;
  std::condition_variable both;
  std::set<std::thread::id> arrived;
  listener_.on_progress = [&](const FlashTarget&, int64_t position) {
    if (position < 2) return;
    std::unique_lock<std::mutex> lock(mutex);
    arrived.insert(std::this_thread::get_id());
    if (arrived.size() == 2) interrupts_ = 2;
    both.notify_all();
  };
  clock_.on_sleep = [&](milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    if (arrived.count(std::this_thread::get_id()) == 0) return;
    both.wait_for(lock, std::chrono::seconds(5), [&] { return arrived.size() == 2; });
  };
  const std::vector<FlashTarget> targets = {Target(1, 0, 1, file), Target(1, 0, 2, file),
                                            Target(2, 0, 1, file), Target(2, 0, 2, file)};
  const FleetOutcome outcome = Run(targets);
  EXPECT_EQ(outcome.exit_code, 130);
  ASSERT_EQ(outcome.records.size(), 2u);
  for (const TargetRecord& record : outcome.records) {
    EXPECT_EQ(record.result, TargetResult::kCancelled) << record.reason;
    EXPECT_EQ(record.exit_code, 130);
    // Stopped once a block was in: the module must be written again.
    EXPECT_EQ(record.reason,
              "interrupted; the module now holds part of the new image and must be written again "
              "before it is used");
  }
  EXPECT_EQ(outcome.not_started.size(), 2u);
  const std::vector<SimRecordLine> record = Record();
  for (int cpm : {1, 2}) {
    const auto writes = WritesTo(record, cpm, 1);
    EXPECT_LT(writes.size(), 6u) << cpm;
    for (const SimRecordLine& line : writes) EXPECT_NE(line.target, kClosingTarget) << cpm;
    EXPECT_TRUE(WritesTo(record, cpm, 2).empty()) << cpm;
  }
  // The log block of a cancelled run ends like a failed one, and says why.
  for (const auto& block : LogBlocks()) {
    ASSERT_GE(block.size(), 9u);
    EXPECT_EQ(block[6], "result : Firmware write failed");
    EXPECT_EQ(block[7],
              "reason : interrupted; the module now holds part of the new image and must be "
              "written again before it is used");
  }
}

// A module that is not there, or a CPM that does not answer, fails its own
// target only.
TEST_F(FleetTest, TargetsAfterAFailedOneBehindTheSameCpmStillRun) {
  StartSim({"--module", "0:2", "--ident", "IO16 V1.00"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  const FleetOutcome outcome = Run({Target(1, 0, 1, file), Target(1, 0, 2, file)});
  ASSERT_EQ(outcome.records.size(), 2u);
  EXPECT_EQ(outcome.records[0].result, TargetResult::kFailed);
  EXPECT_EQ(outcome.records[0].ident_before, std::nullopt);
  EXPECT_EQ(outcome.records[1].result, TargetResult::kWritten);
  EXPECT_TRUE(Holds(1, 0, 2, file));
}

// The tool takes the same lock per module as the zentor program: while
// another run holds module 0:1 (here the test holds its lock), that target
// fails with the reason and nothing reaches its slot; 0:2 is written.
TEST_F(FleetTest, AModuleAnotherRunIsWritingIsLeftAlone) {
  StartSim({"--ident", "IO16 V1.00", "--module", "0:1", "--module", "0:2"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  FileRunLocks locks((dir_ / "locks").string());
  const FlashTarget held_target = Target(1, 0, 1, file);
  RunLockResult held = locks.TryAcquire(
      RunLockName(held_target.cpm.LinkText(), CpmAddressEntry::Of(*held_target.cpm.ethernet),
                  held_target.cpm.StationText(), 0, 1));
  ASSERT_EQ(held.outcome, RunLockOutcome::kHeld) << held.detail;

  const FleetOutcome outcome = Run({held_target, Target(1, 0, 2, file)}, {}, {}, &locks);
  ASSERT_EQ(outcome.records.size(), 2u);
  EXPECT_EQ(outcome.records[0].result, TargetResult::kFailed);
  EXPECT_EQ(outcome.records[0].reason, "another run is writing this module");
  EXPECT_EQ(outcome.records[1].result, TargetResult::kWritten) << outcome.records[1].reason;
  EXPECT_TRUE(Holds(1, 0, 2, file));
  for (const SimRecordLine& line : Record()) EXPECT_NE(line.slot, std::optional<int>(1));
}

// A lock folder that cannot serve (here a file in its place): no target is
// written, each fails with code 4 and the reason naming the folder, and
// nothing reaches the CPM. The plan used to write them all without a lock.
TEST_F(FleetTest, NoTargetIsWrittenWithoutItsLock) {
  StartSim({"--module", "0:1", "--module", "0:2"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  const std::string folder = (dir_ / "locks").string();
  WriteText(folder, "not a folder");
  FileRunLocks locks(folder);
  const FleetOutcome outcome =
      Run({Target(1, 0, 1, file), Target(1, 0, 2, file)}, {}, {}, &locks);
  EXPECT_EQ(outcome.exit_code, 4);
  ASSERT_EQ(outcome.records.size(), 2u);
  for (const TargetRecord& record : outcome.records) {
    EXPECT_EQ(record.result, TargetResult::kFailed);
    EXPECT_EQ(record.exit_code, 4);
    EXPECT_EQ(record.reason, "the module's run lock cannot be taken: the lock folder " + folder +
                                 " is not a folder (a file is in its place)");
  }
  EXPECT_TRUE(Record().empty()) << "nothing sent";
}

}  // namespace
}  // namespace zentor::testing
