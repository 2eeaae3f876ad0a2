// Whole FLASH runs against the simulated CPM and module under link and
// module faults, deterministic by seed. Every run must end in success with
// the image in the module, or in the failure code and the failure kind that
// fit the fault, within the bounds of the link's retries and the flash
// session's poll limits.

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/faults/fault_rig.h"

namespace zentor::faults {
namespace {

using sim::FaultKind;
using sim::FaultRule;

constexpr int kTunnelService = 0x30;

FaultRule Rule(FaultKind kind, double probability, int service = sim::kAnyService,
               uint32_t param = 0) {
  FaultRule rule;
  rule.kind = kind;
  rule.service = service;
  rule.probability = probability;
  rule.param = param;
  return rule;
}

// ---- Randomized link faults: many seeds per case. ----

struct LinkCase {
  std::string name;
  std::vector<FaultRule> rules;
  double late_answers = 0.0;
  // Share of the seeds that must end in success (the faults are survivable
  // by the link's retries most of the time).
  double min_success = 0.0;
  // Faults on the tunnel alone leave open and connect alone: failure is 4.
  bool tunnel_only = false;
  // A module that is never busy takes a repeated block: a lost or late
  // acknowledgement then costs only a retry. A busy module refuses the
  // repeat, and the run ends with code 4.
  bool idle_module = false;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

constexpr int kSeedsPerCase = 24;

RunSetup RandomSetup(uint32_t seed) {
  std::mt19937 rng(seed * 7919u + 13u);
  RunSetup setup;
  setup.seed = seed;
  setup.cpm.seed = seed;
  setup.module.rack = static_cast<uint8_t>(rng() % 5);
  setup.module.position = static_cast<uint8_t>(rng() % 17);
  // A few blocks, sometimes a multiple of the block size, sometimes with a
  // start offset that skips part of the image.
  setup.image_size = 1 + rng() % (4 * kBlockSize + 50);
  if (rng() % 5 == 0) setup.image_size = kBlockSize * (1 + rng() % 3);
  if (rng() % 8 == 0) setup.start_offset = static_cast<uint32_t>(rng() % setup.image_size);
  setup.module.busy_polls_after_block = static_cast<uint32_t>(rng() % 3);
  setup.module.busy_polls_after_close = static_cast<uint32_t>(rng() % 3);
  return setup;
}

class LinkFaults : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkFaults, EveryRunIsSoundAndMostSucceed) {
  const LinkCase& c = GetParam();
  int successes = 0;
  for (uint32_t seed = 1; seed <= kSeedsPerCase; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunSetup setup = RandomSetup(seed);
    setup.cpm.faults = c.rules;
    setup.late_answers = c.late_answers;
    if (c.idle_module) {
      setup.module.busy_polls_after_block = 0;
      setup.module.busy_polls_after_close = 0;
    }
    FaultRun run(setup);
    const RunOutcome outcome = run.Run();
    run.ExpectSound(outcome);
    if (c.tunnel_only) {
      EXPECT_TRUE(outcome.code == kResultOk || outcome.code == kResultWriteFailed)
          << "code " << outcome.code;
    }
    if (outcome.code == kResultOk) ++successes;
  }
  EXPECT_GE(successes, static_cast<int>(c.min_success * kSeedsPerCase)) << successes;
}

std::vector<LinkCase> LinkCases() {
  struct Rate {
    int percent;
    double requests_min;  // a lost request never reached the module
    double answers_min;
  };
  std::vector<LinkCase> cases;
  for (const Rate& rate : {Rate{1, 1.0, 0.9}, Rate{5, 1.0, 0.7}, Rate{20, 0.9, 0.5}}) {
    const double p = rate.percent / 100.0;
    const std::string tail = std::to_string(rate.percent) + "Percent";
    cases.push_back(
        {"LostRequests" + tail, {Rule(FaultKind::kDropRequest, p)}, 0, rate.requests_min});
    cases.push_back({"LostAnswers" + tail, {Rule(FaultKind::kDropAnswer, p)}, 0, rate.answers_min});
    cases.push_back({"LostTunnelAnswers" + tail,
                     {Rule(FaultKind::kDropAnswer, p, kTunnelService)},
                     0,
                     rate.answers_min,
                     true});
  }
  cases.push_back(
      {"LostAnswers20PercentIdleModule", {Rule(FaultKind::kDropAnswer, 0.2)}, 0, 0.9, false, true});
  // A duplicate is drained before the next request: never a failure.
  cases.push_back({"DuplicatedAnswers", {Rule(FaultKind::kDuplicateAnswer, 0.3)}, 0, 1.0});
  cases.push_back({"StaleAnswerFirst", {Rule(FaultKind::kStaleAnswerFirst, 0.2)}, 0, 0.5});
  cases.push_back({"LateAnswers5Percent", {}, 0.05, 0.6});
  cases.push_back({"LateAnswers20Percent", {}, 0.2, 0.5});
  cases.push_back({"LateAnswers20PercentIdleModule", {}, 0.2, 0.9, false, true});
  cases.push_back({"CorruptFcs", {Rule(FaultKind::kCorruptFcs, 0.2)}, 0, 0.4});
  cases.push_back(
      {"CorruptFcsInTunnel", {Rule(FaultKind::kCorruptFcs, 0.2, kTunnelService)}, 0, 0.5, true});
  cases.push_back({"SwappedAddresses", {Rule(FaultKind::kSwapAddresses, 0.2)}, 0, 0.4});
  cases.push_back({"TruncatedToHalf", {Rule(FaultKind::kTruncateAnswer, 0.2)}, 0, 0.4});
  cases.push_back(
      {"TruncatedToHeader", {Rule(FaultKind::kTruncateAnswer, 0.2, sim::kAnyService, 7)}, 0, 0.4});
  cases.push_back({"OversizedDatagram",
                   {Rule(FaultKind::kOversizeAnswer, 0.3, sim::kAnyService, 1500)},
                   0,
                   1.0});
  cases.push_back({"OversizedBeyondReceiveBuffer",
                   {Rule(FaultKind::kOversizeAnswer, 0.3, sim::kAnyService, 2000)},
                   0,
                   1.0});
  cases.push_back({"OverlongFrame", {Rule(FaultKind::kOverlongFrame, 0.2)}, 0, 0.4});
  cases.push_back(
      {"EverythingAtOnce",
       {Rule(FaultKind::kDropRequest, 0.03), Rule(FaultKind::kDropAnswer, 0.03),
        Rule(FaultKind::kDuplicateAnswer, 0.03), Rule(FaultKind::kStaleAnswerFirst, 0.03),
        Rule(FaultKind::kCorruptFcs, 0.03), Rule(FaultKind::kSwapAddresses, 0.03),
        Rule(FaultKind::kTruncateAnswer, 0.03), Rule(FaultKind::kOversizeAnswer, 0.03),
        Rule(FaultKind::kOverlongFrame, 0.03), Rule(FaultKind::kRestart, 0.01)},
       0.03,
       0.4});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, LinkFaults, ::testing::ValuesIn(LinkCases()),
                         [](const ::testing::TestParamInfo<LinkCase>& param_info) {
                           return param_info.param.name;
                         });

// ---- A fault that hits every request of one service decides the code. ----

struct ServiceCase {
  std::string name;
  int service;
  int32_t code;
  FlashOutcome kind;
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

class ServiceDown : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceDown, GivesItsFailureCodeWithinTheBound) {
  RunSetup setup = RandomSetup(3);
  setup.cpm.faults = {Rule(FaultKind::kDropRequest, 1.0, GetParam().service)};
  FaultRun run(setup);
  const RunOutcome outcome = run.Run();
  run.ExpectSound(outcome);
  EXPECT_EQ(outcome.code, GetParam().code);
  EXPECT_EQ(outcome.kind, GetParam().kind);
  EXPECT_FALSE(outcome.result.flash.status.ok());
  EXPECT_EQ(run.module().blocks_written(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, ServiceDown,
    ::testing::Values(ServiceCase{"StatusRequest", 0xFF, 3, FlashOutcome::kCpmNotReachable},
                      ServiceCase{"Identification", 0x01, 2, FlashOutcome::kCpmNotReady},
                      ServiceCase{"MemoryRead", 0x02, 2, FlashOutcome::kCpmNotReady},
                      ServiceCase{"Tunnel", kTunnelService, 4, FlashOutcome::kIdentNotRead}),
    [](const ::testing::TestParamInfo<ServiceCase>& param_info) { return param_info.param.name; });

// A CPM that never answers the status request holds the opening for three
// exchanges of four attempts: about twelve seconds, never more.
TEST(FaultBounds, UnreachableCpmGivesUpAfterTwelveAttempts) {
  RunSetup setup;
  setup.cpm.faults = {Rule(FaultKind::kDropRequest, 1.0)};
  FaultRun run(setup);
  const RunOutcome outcome = run.Run();
  EXPECT_EQ(outcome.code, kResultCpmNotReachable);
  EXPECT_EQ(outcome.kind, FlashOutcome::kCpmNotReachable);
  EXPECT_EQ(outcome.requests, 12u);
  EXPECT_LE(outcome.elapsed_ms, 3 * kExchangeMaxMs);
  EXPECT_GE(outcome.elapsed_ms, 12 * kAnswerWaitMs);
}

// ---- Sweeps over where a fault strikes in a clean run's requests. ----

RunSetup SweepSetup() {
  RunSetup setup;
  setup.image_size = 2 * kBlockSize + 50;
  setup.module.rack = 1;
  setup.module.position = 3;
  return setup;
}

size_t CleanRunRequests() {
  FaultRun run(SweepSetup());
  const RunOutcome outcome = run.Run();
  EXPECT_EQ(outcome.code, kResultOk);
  EXPECT_TRUE(run.ModuleHoldsImage());
  return outcome.requests;
}

// The CPM falls silent after n exchanges: every later request is lost.
TEST(FaultSweep, CpmFallsSilentAfterEachExchange) {
  const size_t total = CleanRunRequests();
  ASSERT_GT(total, 10u);
  for (uint32_t n = 0; n <= total; ++n) {
    SCOPED_TRACE("silent after " + std::to_string(n));
    RunSetup setup = SweepSetup();
    FaultRule silence = Rule(FaultKind::kDropRequest, 1.0);
    silence.first = n + 1;
    setup.cpm.faults = {silence};
    FaultRun run(setup);
    const RunOutcome outcome = run.Run();
    run.ExpectSound(outcome);
    if (n == 0) {
      EXPECT_EQ(outcome.kind, FlashOutcome::kCpmNotReachable);
    }
    // The last three requests are the final control word, whose result the
    // sequence ignores, and the identification read after the write (prepare
    // and read): lost, the module was written but gave no word of it.
    if (n + 3 < total) {
      EXPECT_NE(outcome.code, kResultOk);
      EXPECT_NE(outcome.code, kResultIdentNotRead);
    } else if (n < total) {
      EXPECT_EQ(outcome.code, kResultIdentNotRead);
    } else {
      EXPECT_EQ(outcome.code, kResultOk);
    }
  }
}

// The CPM restarts on request k: it forgets request numbers and the module
// its volatile state, and does not answer that request.
TEST(FaultSweep, CpmRestartsAtEachRequest) {
  const size_t total = CleanRunRequests();
  int successes = 0;
  for (uint32_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("restart at request " + std::to_string(k));
    RunSetup setup = SweepSetup();
    setup.module.busy_polls_after_block = 1;
    FaultRule restart = Rule(FaultKind::kRestart, 1.0);
    restart.first = k;
    restart.count = 1;
    setup.cpm.faults = {restart};
    FaultRun run(setup);
    const RunOutcome outcome = run.Run();
    run.ExpectSound(outcome);
    EXPECT_EQ(run.simulator().restarts(), 1u);
    if (outcome.code == kResultOk) ++successes;
  }
  // A restart costs one retry; most runs still succeed.
  EXPECT_GE(successes, static_cast<int>(total / 2));
}

// The module itself stops answering after n loader messages.
TEST(FaultSweep, ModuleFallsSilentAfterEachMessage) {
  FaultRun clean(SweepSetup());
  ASSERT_EQ(clean.Run().code, kResultOk);
  const uint32_t total = clean.module().messages_received();
  for (uint32_t n = 0; n <= total; ++n) {
    SCOPED_TRACE("module silent after " + std::to_string(n));
    RunSetup setup = SweepSetup();
    setup.module.silent_after_messages = n;
    FaultRun run(setup);
    const RunOutcome outcome = run.Run();
    run.ExpectSound(outcome);
    // Its last two messages are the identification read after the write.
    EXPECT_EQ(outcome.code, n >= total      ? kResultOk
                            : n + 2 >= total ? kResultIdentNotRead
                                             : kResultWriteFailed);
    // A module without answers: the tunnel's exchanges succeed, empty.
    if (n + 2 < total) {
      const FlashOutcome kind = outcome.kind;
      EXPECT_TRUE(kind == FlashOutcome::kIdentNotRead || kind == FlashOutcome::kBlockRefused ||
                  kind == FlashOutcome::kModuleBusy || kind == FlashOutcome::kClosingRefused)
          << FlashResultText(outcome.result.flash, outcome.result.slot);
    }
  }
}

// ---- Each failure kind reaches the result: module and tunnel faults with
// exact outcomes. ----

struct KindCase {
  std::string name;
  sim::SimModuleConfig module;
  std::vector<FaultRule> cpm_faults;
  int32_t code;
  FlashOutcome kind;
  FlashStep step;
  uint32_t block;  // the block the failure belongs to, 0 outside the block loop
  uint32_t blocks_written;
};

sim::SimModuleConfig ModuleWith(void (*change)(sim::SimModuleConfig&)) {
  sim::SimModuleConfig config = WrittenModule();
  config.rack = 2;
  config.position = 5;
  change(config);
  return config;
}

sim::SimModuleConfig PlainModule() {
  return ModuleWith([](sim::SimModuleConfig&) {});
}

// Every tunnel request from the n-th on is lost (1 prepare, 2 identification,
// then a write and a status read per block).
std::vector<FaultRule> TunnelLostFrom(uint32_t n) {
  FaultRule rule = Rule(FaultKind::kDropRequest, 1.0, kTunnelService);
  rule.first = n;
  return {rule};
}

constexpr size_t kFiveBlocks = 5 * kBlockSize - 20;

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class FaultKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FaultKinds, ReachTheResult) {
  const KindCase& c = GetParam();
  RunSetup setup;
  setup.image_size = kFiveBlocks;
  setup.module = c.module;
  setup.cpm.faults = c.cpm_faults;
  FaultRun run(setup);
  const RunOutcome outcome = run.Run();
  run.ExpectSound(outcome);
  const FlashResult& flash = outcome.result.flash;
  EXPECT_EQ(outcome.code, c.code);
  EXPECT_EQ(outcome.kind, c.kind) << FlashResultText(flash, outcome.result.slot);
  EXPECT_EQ(flash.step, c.step);
  EXPECT_EQ(flash.block, c.block);
  EXPECT_EQ(flash.block_count, 5u);
  EXPECT_EQ(run.module().blocks_written(), c.blocks_written);
  // A run that stopped before the last block leaves the image incomplete.
  if (c.blocks_written < 5) {
    EXPECT_FALSE(run.ModuleHoldsImage());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, FaultKinds,
    ::testing::Values(
        KindCase{"NoFault", PlainModule(), {}, 0, FlashOutcome::kSucceeded, FlashStep::kNone, 0, 5},
        KindCase{"NakAtFirstBlock",
                 ModuleWith([](auto& m) { m.nak_on_block = 1; }),
                 {},
                 4,
                 FlashOutcome::kBlockRefused,
                 FlashStep::kBlockWrite,
                 1,
                 0},
        KindCase{"NakAtMiddleBlock",
                 ModuleWith([](auto& m) { m.nak_on_block = 3; }),
                 {},
                 4,
                 FlashOutcome::kBlockRefused,
                 FlashStep::kBlockWrite,
                 3,
                 2},
        KindCase{"NakAtLastBlock",
                 ModuleWith([](auto& m) { m.nak_on_block = 5; }),
                 {},
                 4,
                 FlashOutcome::kBlockRefused,
                 FlashStep::kBlockWrite,
                 5,
                 4},
        KindCase{"NakOnClosingWrite",
                 ModuleWith([](auto& m) { m.nak_on_close = true; }),
                 {},
                 4,
                 FlashOutcome::kClosingRefused,
                 FlashStep::kClosingWrite,
                 0,
                 5},
        KindCase{"BusyForeverDuringBlocks",
                 ModuleWith([](auto& m) { m.busy_forever_blocks = true; }),
                 {},
                 4,
                 FlashOutcome::kModuleBusy,
                 FlashStep::kBlockPoll,
                 1,
                 1},
        KindCase{"BusyForeverAfterClosingWrite",
                 ModuleWith([](auto& m) { m.busy_forever_after_close = true; }),
                 {},
                 4,
                 FlashOutcome::kModuleBusy,
                 FlashStep::kClosingPoll,
                 0,
                 5},
        KindCase{"BusyFortyNinePollsPerBlock",
                 ModuleWith([](auto& m) { m.busy_polls_after_block = 49; }),
                 {},
                 0,
                 FlashOutcome::kSucceeded,
                 FlashStep::kNone,
                 0,
                 5},
        KindCase{"BusyNinePollsAfterClosing",
                 ModuleWith([](auto& m) { m.busy_polls_after_close = 9; }),
                 {},
                 0,
                 FlashOutcome::kSucceeded,
                 FlashStep::kNone,
                 0,
                 5},
        // No status byte at all counts as busy, to the poll limit.
        KindCase{"StatusAnswerEmpty",
                 ModuleWith([](auto& m) { m.status_answer_length = 0; }),
                 {},
                 4,
                 FlashOutcome::kModuleBusy,
                 FlashStep::kBlockPoll,
                 1,
                 1},
        KindCase{"StatusAnswerOneByte",
                 ModuleWith([](auto& m) { m.status_answer_length = 1; }),
                 {},
                 4,
                 FlashOutcome::kStatusUnreadable,
                 FlashStep::kBlockPoll,
                 1,
                 1},
        KindCase{"StatusAnswerTwoBytes",
                 ModuleWith([](auto& m) { m.status_answer_length = 2; }),
                 {},
                 4,
                 FlashOutcome::kStatusUnreadable,
                 FlashStep::kBlockPoll,
                 1,
                 1},
        KindCase{"IdentAnswerEmpty",
                 ModuleWith([](auto& m) { m.ident_answer_length = 0; }),
                 {},
                 4,
                 FlashOutcome::kIdentNotRead,
                 FlashStep::kIdentification,
                 0,
                 0},
        KindCase{"IdentAnswerOneShort",
                 ModuleWith([](auto& m) { m.ident_answer_length = 47; }),
                 {},
                 4,
                 FlashOutcome::kIdentNotRead,
                 FlashStep::kIdentification,
                 0,
                 0},
        KindCase{"TunnelLostAtTheFirstBlock", PlainModule(), TunnelLostFrom(3), 4,
                 FlashOutcome::kLinkLost, FlashStep::kBlockWrite, 1, 0},
        KindCase{"TunnelLostAtAStatusRead", PlainModule(), TunnelLostFrom(6), 4,
                 FlashOutcome::kLinkLost, FlashStep::kBlockPoll, 2, 2},
        KindCase{"TunnelLostAtTheClosingWrite", PlainModule(), TunnelLostFrom(13), 4,
                 FlashOutcome::kLinkLost, FlashStep::kClosingWrite, 0, 5},
        KindCase{"TunnelLostAfterTheClosingWrite", PlainModule(), TunnelLostFrom(14), 4,
                 FlashOutcome::kLinkLost, FlashStep::kClosingPoll, 0, 5}),
    [](const ::testing::TestParamInfo<KindCase>& param_info) { return param_info.param.name; });

// Busy forever: exactly 50 status requests for the first block, the first
// after 1000 ms and the rest after 60 ms each.
TEST(FaultBounds, BusyForeverDuringBlocksStopsAtFiftyPolls) {
  RunSetup setup;
  setup.module.busy_forever_blocks = true;
  FaultRun run(setup);
  const RunOutcome outcome = run.Run();
  EXPECT_EQ(outcome.code, kResultWriteFailed);
  EXPECT_EQ(outcome.kind, FlashOutcome::kModuleBusy);
  EXPECT_EQ(outcome.result.flash.polls, static_cast<uint32_t>(kBlockPolls));
  EXPECT_EQ(run.module().status_reads(), static_cast<uint32_t>(kBlockPolls));
  std::vector<uint32_t> expected(kBlockPolls, kPollWaitMs);
  expected[0] = kFirstPollWaitMs;
  EXPECT_EQ(run.Waits(), expected);
}

// Busy forever after the closing write: ten status requests, 5000 ms before
// the first and 1000 ms before each later one.
TEST(FaultBounds, BusyForeverAfterClosingStopsAtTenPolls) {
  RunSetup setup;
  setup.image_size = kBlockSize;
  setup.module.busy_forever_after_close = true;
  FaultRun run(setup);
  const RunOutcome outcome = run.Run();
  EXPECT_EQ(outcome.code, kResultWriteFailed);
  EXPECT_EQ(outcome.kind, FlashOutcome::kModuleBusy);
  EXPECT_EQ(outcome.result.flash.step, FlashStep::kClosingPoll);
  EXPECT_EQ(outcome.result.flash.polls, static_cast<uint32_t>(kClosingPolls));
  // One poll after the block, ten after the closing write.
  EXPECT_EQ(run.module().status_reads(), 1u + kClosingPolls);
  std::vector<uint32_t> expected = {kFirstPollWaitMs, kPollWaitMs, kClosingFirstWaitMs};
  expected.resize(3 + kClosingPolls - 1, kClosingPollWaitMs);
  EXPECT_EQ(run.Waits(), expected);
}

// Every identification answer shorter than the 48 bytes that hold the record
// is a failed read; no block is written.
TEST(FaultBounds, EveryShortIdentificationAnswerFails) {
  for (size_t length = 0; length < 48; ++length) {
    SCOPED_TRACE("ident answer of " + std::to_string(length));
    RunSetup setup;
    setup.module.ident_answer_length = length;
    FaultRun run(setup);
    const RunOutcome outcome = run.Run();
    run.ExpectSound(outcome);
    EXPECT_EQ(outcome.code, kResultWriteFailed);
    EXPECT_EQ(outcome.kind, FlashOutcome::kIdentNotRead);
    EXPECT_EQ(outcome.result.flash.answer_length, length);
    EXPECT_EQ(run.module().blocks_written(), 0u);
  }
}

}  // namespace
}  // namespace zentor::faults
