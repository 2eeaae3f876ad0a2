#include "update/flash_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/update/update_rig.h"
#include "update/outcome_exit_code.h"
#include "update/read_module.h"

namespace zentor::testing {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kRack = 1;
constexpr uint8_t kPosition = 3;
constexpr FlashSlot kSlot{kRack, kPosition};
constexpr const char* kModuleText = "ZSIM-IO16 V1.00";

sim::SimModuleConfig Module() {
  sim::SimModuleConfig config;
  config.rack = kRack;
  config.position = kPosition;
  config.ident_text = kModuleText;
  config.ident_after = kImageIdentText;
  return config;
}

// The module's part of one session on the rig: the CPM is open and read.
class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(sim::SimModuleConfig module = Module())
      : rig_(std::move(module)), observer_(rig_.timeline) {}

  void SetUp() override { ASSERT_EQ(rig_.open_result, OpenCode::kOpen); }

  FlashResult Write(const FirmwareImage& image, FlashSlot slot = kSlot) {
    FlashSession session(image, slot, rig_.clock, observer_);
    return session.WriteModule(rig_.plc);
  }

  // Module messages and observer calls in the order they happened.
  const Timeline& timeline() const { return rig_.timeline; }
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (const auto& entry : timeline()) {
      if (entry.rfind("write ", 0) == 0) writes.push_back(entry);
    }
    return writes;
  }
  std::vector<uint16_t> ControlWords() const { return rig_.simulator.control_words(); }
  std::span<const uint8_t> Memory() const { return rig_.module->module.memory(); }

  SimRig rig_;
  RecordingObserver observer_;
};

TEST_F(SessionTest, WorkedExampleOf450Bytes) {
  const Bytes image = PatternImage(450);
  const FlashResult result = Write(ImageOf(image));

  const Timeline expected = {"max 3",
                             "prepare",
                             "ident",
                             "confirm",
                             "texts",
                             "pos 0",
                             "write 80000000 200 209",
                             "pos 1",
                             "wait 1000",
                             "status",
                             "write 800000C8 200 209",
                             "pos 2",
                             "wait 60",
                             "status",
                             "write 80000190 50 59",
                             "pos 3",
                             "wait 60",
                             "status",
                             "wait 60",
                             "write 80010000 0 9",
                             "wait 5000",
                             "status",
                             "hide",
                             // The module's word after the last control word.
                             "prepare",
                             "ident"};
  EXPECT_EQ(timeline(), expected);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.block_count, 3u);
  EXPECT_EQ(observer_.phases,
            (std::vector<FlashPhase>{FlashPhase::kIdentifying, FlashPhase::kConfirming,
                                     FlashPhase::kWriting, FlashPhase::kClosing,
                                     FlashPhase::kFinishing}));
  EXPECT_FALSE(observer_.visible);

  ASSERT_EQ(observer_.questions.size(), 1u);
  // The module's and the file's first words differ: the question says so.
  EXPECT_EQ(observer_.questions[0],
            "Ident string actual FW\n ZSIM-IO16 V1.00 \n\n"
            "Ident string flash file\n IO16-FW V1.02\n\n\n"
            "Warning: the module is \"ZSIM-IO16\", the file is for \"IO16-FW\".\n\n"
            "Flash new version?");
  EXPECT_TRUE(observer_.idents_differ);
  EXPECT_EQ(observer_.texts, std::vector<std::string>{"ZSIM-IO16 V1.00 |IO16-FW V1.02"});

  // The control word opens and closes the session's writing; only the
  // module's identification read follows it, through the tunnel.
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  const auto& requests = rig_.simulator.requests();
  EXPECT_EQ(requests[rig_.requests_at_open].service, kServiceControlWord);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[requests.size() - 3].service, kServiceControlWord);
  EXPECT_EQ(requests[requests.size() - 2].service, kServiceTunnel);
  EXPECT_EQ(requests.back().service, kServiceTunnel);
  EXPECT_EQ(result.check, FlashCheck::kVerified);
  EXPECT_EQ(result.ident_after, "IO16-FW V1.02");
  // Every module message was preceded by the 50 ms tunnel pause, and the
  // session's own waits went by on the clock too.
  const auto pauses =
      std::count(rig_.clock.sleeps.begin(), rig_.clock.sleeps.end(), milliseconds(50));
  EXPECT_EQ(static_cast<size_t>(pauses), rig_.module->messages.size());
  EXPECT_EQ(rig_.clock.TotalSlept(),
            milliseconds(50 * rig_.module->messages.size() + 5 + 1000 + 3 * 60 + 5000 + 5));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Memory().begin()));
  EXPECT_TRUE(rig_.module->module.closing_write_received());
}

// Image sizes and start offsets: which blocks go out, the waits and the bar.
struct GeometryCase {
  const char* name;
  size_t size;
  uint32_t start_offset;
  std::vector<std::string> writes;  // without the closing write
  std::vector<uint32_t> waits;
  int64_t progress_max;
  int64_t progress_end;
};

class SessionGeometryTest : public SessionTest,
                            public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(SessionGeometryTest, SendsTheBlocksFromTheStartOffset) {
  const GeometryCase& c = GetParam();
  const Bytes image = PatternImage(c.size);
  const FlashResult result = Write(ImageOf(image, c.start_offset));

  std::vector<std::string> writes = c.writes;
  writes.push_back("write 80010000 0 9");
  EXPECT_EQ(Writes(), writes);
  EXPECT_EQ(observer_.waits, c.waits);
  EXPECT_EQ(observer_.max, c.progress_max);
  EXPECT_EQ(observer_.position, c.progress_end);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.block_count, c.writes.size());
  // Bytes before the start offset are never sent; the rest arrive unchanged.
  const auto memory = Memory();
  const size_t start = std::min<size_t>(c.start_offset, c.size);
  EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + static_cast<ptrdiff_t>(start),
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(image.begin() + static_cast<ptrdiff_t>(start), image.end(),
                         memory.begin() + static_cast<ptrdiff_t>(start)));
}

std::vector<uint32_t> Waits(std::initializer_list<std::pair<uint32_t, size_t>> runs) {
  std::vector<uint32_t> waits;
  for (const auto& [value, count] : runs) waits.insert(waits.end(), count, value);
  return waits;
}

std::vector<std::string> FullBlocks(uint32_t first, size_t count) {
  std::vector<std::string> writes;
  for (size_t i = 0; i < count; ++i) {
    writes.push_back("write " + Hex32(0x80000000u + first + static_cast<uint32_t>(200 * i)) +
                     " 200 209");
  }
  return writes;
}

std::vector<std::string> Plus(std::vector<std::string> writes, const std::string& last) {
  writes.push_back(last);
  return writes;
}

INSTANTIATE_TEST_SUITE_P(
    Images, SessionGeometryTest,
    ::testing::Values(GeometryCase{"multiple_of_200", 400, 0, FullBlocks(0, 2),
                                   Waits({{1000, 1}, {60, 2}, {5000, 1}}), 3, 2},
                      GeometryCase{"single_byte",
                                   1,
                                   0,
                                   {"write 80000000 1 10"},
                                   Waits({{1000, 1}, {60, 1}, {5000, 1}}),
                                   1,
                                   1},
                      GeometryCase{"start_at_the_last_byte",
                                   450,
                                   449,
                                   {"write 800001C1 1 10"},
                                   Waits({{1000, 1}, {60, 1}, {5000, 1}}),
                                   3,
                                   3},
                      GeometryCase{"largest_ready_image", 65536, 0,
                                   Plus(FullBlocks(0, 327), "write 8000FF78 136 145"),
                                   Waits({{1000, 1}, {60, 328}, {5000, 1}}), 328, 328},
                      GeometryCase{"start_offset",
                                   450,
                                   250,
                                   {"write 800000FA 200 209"},
                                   Waits({{1000, 1}, {60, 1}, {5000, 1}}),
                                   3,
                                   2},
                      GeometryCase{"start_offset_unaligned", 1000, 130,
                                   Plus(FullBlocks(130, 4), "write 800003A2 70 79"),
                                   Waits({{1000, 1}, {60, 5}, {5000, 1}}), 6, 5},
                      GeometryCase{"largest_image", 65535, 0,
                                   Plus(FullBlocks(0, 327), "write 8000FF78 135 144"),
                                   Waits({{1000, 1}, {60, 328}, {5000, 1}}), 328, 328}),
    CaseName());

// An image with nothing to write would send the closing write alone and end
// as a success; one beyond 65,536 bytes would write over the closing write's
// address. Neither sends a single request, not even the control word.
TEST_F(SessionTest, ImageThatCannotGoIntoAModuleSendsNothing) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t start_offset;
    FirmwareErrorKind kind;
  };
  const Case cases[] = {
      {"empty", 0, 0, FirmwareErrorKind::kEmptyImage},
      {"start_at_end", 450, 450, FirmwareErrorKind::kStartBeyondImage},
      {"start_past_end", 450, 1000, FirmwareErrorKind::kStartBeyondImage},
      {"65537_bytes", 65537, 0, FirmwareErrorKind::kImageTooLarge},
  };
  for (const Case& c : cases) {
    const size_t requests = rig_.simulator.requests().size();
    const FlashResult result = Write(ImageOf(PatternImage(c.size), c.start_offset));
    EXPECT_EQ(result.outcome, FlashOutcome::kImageRefused) << c.name;
    EXPECT_EQ(result.image_error.kind, c.kind) << c.name;
    EXPECT_EQ(FlashResultText(result, kSlot), FirmwareErrorText(result.image_error)) << c.name;
    EXPECT_EQ(rig_.simulator.requests().size(), requests) << c.name;
    EXPECT_TRUE(timeline().empty()) << c.name;
  }
}

TEST_F(SessionTest, AnsweringNoTouchesNoModule) {
  observer_.answer_yes = false;
  const FlashResult result = Write(ImageOf(PatternImage(450)));
  EXPECT_EQ(result.outcome, FlashOutcome::kDeclined);
  EXPECT_EQ(result.step, FlashStep::kConfirmation);
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  EXPECT_EQ(rig_.module->Count("write"), 0u);
  EXPECT_TRUE(observer_.texts.empty());
  EXPECT_FALSE(observer_.visible);
}

// A question closed because the program is to stop is no No of the user's.
TEST_F(SessionTest, QuestionClosedByAnInterruptionIsACancellation) {
  observer_.answer_yes = false;
  observer_.cancel_when = [](const Timeline& t) {
    return std::find(t.begin(), t.end(), "confirm") != t.end();
  };
  const FlashResult result = Write(ImageOf(PatternImage(450)));
  EXPECT_EQ(result.outcome, FlashOutcome::kCancelled);
  EXPECT_EQ(rig_.module->Count("write"), 0u);
}

// Identification texts as the question and the log show them.
struct IdentCase {
  const char* name;
  uint8_t layout_code;
  std::string text;
  std::string shown;
};

class SessionIdentTest : public SessionTest, public ::testing::WithParamInterface<IdentCase> {
 protected:
  SessionIdentTest() : SessionTest(Configured()) {}
  static sim::SimModuleConfig Configured() {
    sim::SimModuleConfig config = Module();
    config.layout_code = GetParam().layout_code;
    config.ident_text = GetParam().text;
    return config;
  }
};

TEST_P(SessionIdentTest, ShowsTheModuleTextAndGoesOn) {
  const IdentCase& c = GetParam();
  const FlashResult result = Write(ImageOf(PatternImage(200)));
  // Written either way; a record without readable text is no word of the
  // module's afterwards either.
  EXPECT_EQ(result.outcome, c.layout_code == 0x01 || c.layout_code == 0x10
                                ? FlashOutcome::kSucceeded
                                : FlashOutcome::kNotIdentifiedAfterWrite);
  EXPECT_EQ(result.block_count, 1u);
  ASSERT_EQ(observer_.questions.size(), 1u);
  EXPECT_EQ(observer_.questions[0].substr(0, observer_.questions[0].find("Ident string flash")),
            "Ident string actual FW\n " + c.shown + "\n\n");
  EXPECT_EQ(observer_.texts, std::vector<std::string>{c.shown + "|IO16-FW V1.02"});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SessionIdentTest,
    ::testing::Values(IdentCase{"layout_01", 0x01, "IO16 V2.1", "IO16 V2.1 "},
                      IdentCase{"layout_10", 0x10, "AX-8", "AX-8 "},
                      // 42 characters fill the record to its end without a zero.
                      IdentCase{"layout_01_full", 0x01, std::string(42, 'Q'),
                                std::string(42, 'Q') + " "},
                      IdentCase{"unknown_layout", 0x42, "IO16 V2.1", "error ident"}),
    CaseName());

// The module's word after the write: its identification read once more
// after the last control word, judged by family and version against the
// file's ("IO16-FW V1.02").
struct AfterWriteCase {
  const char* name;
  void (*module)(sim::SimModuleConfig&);
  bool verify;
  FlashOutcome outcome;
  FlashCheck check;
  std::optional<std::string> ident_after;
  const char* reason;  // FlashResultText; "" for a success
};

class SessionAfterWriteTest : public SessionTest,
                              public ::testing::WithParamInterface<AfterWriteCase> {
 protected:
  SessionAfterWriteTest() : SessionTest(Configured()) {}
  static sim::SimModuleConfig Configured() {
    sim::SimModuleConfig config = Module();
    GetParam().module(config);
    return config;
  }
};

TEST_P(SessionAfterWriteTest, JudgesTheModulesWord) {
  const AfterWriteCase& c = GetParam();
  const Bytes image = PatternImage(450);
  const FirmwareImage firmware = ImageOf(image);
  FlashSession session(firmware, kSlot, rig_.clock, observer_);
  session.SetVerify(c.verify);
  const FlashResult result = session.WriteModule(rig_.plc);
  EXPECT_EQ(result.outcome, c.outcome) << FlashResultText(result, kSlot);
  EXPECT_EQ(result.check, c.check);
  EXPECT_EQ(result.ident_after, c.ident_after);
  EXPECT_EQ(result.ok() ? std::string() : FlashResultText(result, kSlot), c.reason);
  // Written in every case; the read comes after the last control word.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Memory().begin()));
  const auto& requests = rig_.simulator.requests();
  size_t last_control = 0;
  for (size_t k = 0; k < requests.size(); ++k) {
    if (requests[k].service == kServiceControlWord) last_control = k;
  }
  const size_t after = requests.size() - 1 - last_control;
  if (!c.verify) {
    EXPECT_EQ(after, 0u);
  } else {
    EXPECT_GE(after, 2u) << "prepare and read";
  }
  for (size_t k = last_control + 1; k < requests.size(); ++k) {
    EXPECT_EQ(requests[k].service, kServiceTunnel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AfterWrite, SessionAfterWriteTest,
    ::testing::Values(
        AfterWriteCase{"changes_to_the_files", [](sim::SimModuleConfig&) {}, true,
                       FlashOutcome::kSucceeded, FlashCheck::kVerified, "IO16-FW V1.02", ""},
        AfterWriteCase{"same_version_written_otherwise",
                       [](sim::SimModuleConfig& m) { m.ident_after = "IO16-FW DIGITAL v1.2"; },
                       true, FlashOutcome::kSucceeded, FlashCheck::kVerified,
                       "IO16-FW DIGITAL v1.2", ""},
        AfterWriteCase{"names_no_version",
                       [](sim::SimModuleConfig& m) { m.ident_after = "IO16-FW DIGITAL"; }, true,
                       FlashOutcome::kSucceeded, FlashCheck::kNoVersion, "IO16-FW DIGITAL", ""},
        AfterWriteCase{"older_version",
                       [](sim::SimModuleConfig& m) { m.ident_after = "IO16-FW V1.00"; }, true,
                       FlashOutcome::kWrongAfterWrite, FlashCheck::kNotDone, "IO16-FW V1.00",
                       "the module reports 1.00 after the write; the file is 1.02"},
        AfterWriteCase{"stays", [](sim::SimModuleConfig& m) {
                         m.ident_after.reset();
                         m.after_write = sim::IdentAfterWrite::kKept;
                       },
                       true, FlashOutcome::kWrongAfterWrite, FlashCheck::kNotDone,
                       "ZSIM-IO16 V1.00",
                       "the module reports ZSIM-IO16 firmware after the write; the file is for "
                       "IO16-FW"},
        AfterWriteCase{"disappears", [](sim::SimModuleConfig& m) {
                         m.after_write = sim::IdentAfterWrite::kGone;
                       },
                       true, FlashOutcome::kNotIdentifiedAfterWrite, FlashCheck::kNotDone,
                       std::nullopt,
                       "module 1:3 was written but did not identify itself afterwards "
                       "(the CPM reports the slot empty)"},
        AfterWriteCase{"not_asked", [](sim::SimModuleConfig& m) {
                         m.after_write = sim::IdentAfterWrite::kGone;
                       },
                       false, FlashOutcome::kSucceeded, FlashCheck::kNotDone, std::nullopt, ""}),
    CaseName());

// Failures and limits of the block and closing polls, on an image of one
// block: the outcome, where it happened and the waits before it.
struct PollCase {
  const char* name;
  sim::SimModuleConfig module;
  bool lose_first_status;
  FlashOutcome outcome;
  FlashStep step;
  std::vector<uint32_t> waits;
  size_t block_polls;
  size_t closing_polls;
  bool closing_sent;
};

sim::SimModuleConfig With(void (*change)(sim::SimModuleConfig&)) {
  sim::SimModuleConfig config = Module();
  change(config);
  return config;
}

class SessionPollTest : public SessionTest, public ::testing::WithParamInterface<PollCase> {
 protected:
  SessionPollTest() : SessionTest(GetParam().module) {}
};

TEST_P(SessionPollTest, EndsAsTheModuleAnswers) {
  const PollCase& c = GetParam();
  if (c.lose_first_status) {
    // Tunnel requests: prepare, read, block, then the first status request.
    sim::FaultRule rule;
    rule.kind = sim::FaultKind::kDropRequest;
    rule.service = kServiceTunnel;
    rule.first = 4;
    rig_.simulator.SetFaults({rule});
  }
  const FlashResult result = Write(ImageOf(PatternImage(200)));

  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(result.step, c.step);
  EXPECT_EQ(observer_.waits, c.waits);
  const auto& t = timeline();
  const auto closing = std::find(t.begin(), t.end(), "write 80010000 0 9");
  EXPECT_EQ(closing != t.end(), c.closing_sent);
  EXPECT_EQ(static_cast<size_t>(std::count(t.begin(), closing, "status")), c.block_polls);
  EXPECT_EQ(static_cast<size_t>(std::count(closing, t.end(), "status")), c.closing_polls);
  if (c.outcome == FlashOutcome::kModuleBusy) {
    EXPECT_EQ(result.polls, c.closing_sent ? c.closing_polls : c.block_polls);
  }
  // The block counts on the bar whether or not it was acknowledged.
  EXPECT_EQ(observer_.position, 1);
  EXPECT_FALSE(observer_.visible);
  EXPECT_EQ(ControlWords().size(), 2u);
  EXPECT_EQ(observer_.texts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Polls, SessionPollTest,
    ::testing::Values(
        PollCase{"nak_block",
                 With([](auto& m) { m.nak_on_block = 1; }),
                 false,
                 FlashOutcome::kBlockRefused,
                 FlashStep::kBlockWrite,
                 {},
                 0,
                 0,
                 false},
        PollCase{"busy_49_times", With([](auto& m) { m.busy_polls_after_block = 49; }), false,
                 FlashOutcome::kSucceeded, FlashStep::kNone,
                 Waits({{1000, 1}, {60, 49}, {60, 1}, {5000, 1}}), 50, 1, true},
        PollCase{"busy_after_50_polls", With([](auto& m) { m.busy_forever_blocks = true; }), false,
                 FlashOutcome::kModuleBusy, FlashStep::kBlockPoll, Waits({{1000, 1}, {60, 49}}), 50,
                 0, false},
        PollCase{"status_without_bytes", With([](auto& m) { m.status_answer_length = 0; }), false,
                 FlashOutcome::kModuleBusy, FlashStep::kBlockPoll, Waits({{1000, 1}, {60, 49}}), 50,
                 0, false},
        PollCase{"status_of_one_byte", With([](auto& m) { m.status_answer_length = 1; }), false,
                 FlashOutcome::kStatusUnreadable, FlashStep::kBlockPoll, Waits({{1000, 1}}), 1, 0,
                 false},
        PollCase{"status_of_two_bytes", With([](auto& m) { m.status_answer_length = 2; }), false,
                 FlashOutcome::kStatusUnreadable, FlashStep::kBlockPoll, Waits({{1000, 1}}), 1, 0,
                 false},
        // The lost request never reaches the module.
        PollCase{"status_exchange_lost", Module(), true, FlashOutcome::kLinkLost,
                 FlashStep::kBlockPoll, Waits({{1000, 1}}), 0, 0, false},
        PollCase{"nak_close", With([](auto& m) { m.nak_on_close = true; }), false,
                 FlashOutcome::kClosingRefused, FlashStep::kClosingWrite,
                 Waits({{1000, 1}, {60, 1}}), 1, 0, true},
        PollCase{"busy_9_after_close", With([](auto& m) { m.busy_polls_after_close = 9; }), false,
                 FlashOutcome::kSucceeded, FlashStep::kNone,
                 Waits({{1000, 1}, {60, 1}, {5000, 1}, {1000, 9}}), 1, 10, true},
        PollCase{"busy_after_10_closing_polls",
                 With([](auto& m) { m.busy_forever_after_close = true; }), false,
                 FlashOutcome::kModuleBusy, FlashStep::kClosingPoll,
                 Waits({{1000, 1}, {60, 1}, {5000, 1}, {1000, 9}}), 1, 10, true}),
    CaseName());

TEST_F(SessionTest, RefusedSecondBlockSaysWhichAndWhatCame) {
  rig_.module->module.config().nak_on_block = 2;
  const FlashResult result = Write(ImageOf(PatternImage(450)));
  EXPECT_EQ(Writes(),
            (std::vector<std::string>{"write 80000000 200 209", "write 800000C8 200 209"}));
  EXPECT_EQ(observer_.position, 2);
  EXPECT_EQ(rig_.module->Count("status"), 1u);
  EXPECT_EQ(result.outcome, FlashOutcome::kBlockRefused);
  EXPECT_EQ(result.block, 2u);
  EXPECT_EQ(result.block_count, 3u);
  EXPECT_EQ(result.answer_length, 1u);
  EXPECT_EQ(result.answer_byte, 0x15);
  // Block 1 went in: the module holds part of the new image.
  EXPECT_EQ(result.blocks_written, 1u);
  EXPECT_EQ(FlashResultText(result, kSlot),
            "module 1:3 refused block 2 of 3 (answer 0x15); the module now holds part of the new "
            "image and must be written again before it is used");
}

TEST_F(SessionTest, FailedIdentificationWritesNothing) {
  rig_.module->module.config().ident_answer_length = 47;
  const FlashResult result = Write(ImageOf(PatternImage(450)));
  EXPECT_EQ(result.outcome, FlashOutcome::kIdentNotRead);
  EXPECT_EQ(result.answer_length, 47u);
  EXPECT_TRUE(observer_.questions.empty());
  EXPECT_EQ(rig_.module->messages.size(), 2u);  // prepare and one read, nothing else
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  EXPECT_EQ(timeline().back(), "hide");
}

TEST_F(SessionTest, SlotWithoutAddressByteFailsBeforeAnyModuleMessage) {
  // Rack 8 gives slot 128 and more: no loader message can be built for it.
  const FlashResult result = Write(ImageOf(PatternImage(450)), FlashSlot{8, 0});
  EXPECT_EQ(result.outcome, FlashOutcome::kIdentNotRead);
  EXPECT_EQ(result.status.kind, StatusKind::kInvalidRequest);
  EXPECT_TRUE(rig_.module->messages.empty());
  EXPECT_TRUE(rig_.clock.sleeps.empty());
  EXPECT_TRUE(observer_.questions.empty());
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
}

TEST_F(SessionTest, ThrownErrorEndsTheSessionThroughTheReport) {
  observer_.throw_on_wait = true;
  const FlashResult result = Write(ImageOf(PatternImage(450)));
  EXPECT_EQ(result.outcome, FlashOutcome::kUnexpectedError);
  EXPECT_EQ(result.step, FlashStep::kBlockPoll);
  EXPECT_EQ(result.message, std::bad_alloc().what());
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  EXPECT_FALSE(observer_.visible);
  EXPECT_EQ(rig_.module->Count("write"), 1u);
}

// A cancellation at each kind of safe point ends the session there: nothing
// more reaches the module, above all no closing write; the CPM still gets its
// control word.
struct CancelCase {
  const char* name;
  // Cancels once the timeline holds this entry count times.
  const char* entry;
  long count;
  FlashStep step;
  uint32_t block;
  size_t writes;
};

class SessionCancelTest : public SessionTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(SessionCancelTest, StopsAtTheSafePoint) {
  const CancelCase& c = GetParam();
  size_t fired_at = 0;
  observer_.cancel_when = [&c, &fired_at](const Timeline& t) {
    if (std::count(t.begin(), t.end(), c.entry) < c.count) return false;
    if (fired_at == 0) fired_at = t.size();
    return true;
  };
  const FlashResult result = Write(ImageOf(PatternImage(450)));
  EXPECT_EQ(result.outcome, FlashOutcome::kCancelled);
  EXPECT_EQ(result.step, c.step);
  EXPECT_EQ(result.block, c.block);
  EXPECT_EQ(result.block_count, 3u);
  EXPECT_EQ(Writes().size(), c.writes);
  EXPECT_EQ(rig_.module->Count("write 80010000"), 0u);
  EXPECT_FALSE(rig_.module->module.closing_write_received());
  // Asked once more after the first yes would be a session that went on.
  const auto& t = timeline();
  ASSERT_GT(fired_at, 0u);
  EXPECT_TRUE(std::none_of(
      t.begin() + static_cast<ptrdiff_t>(fired_at), t.end(),
      [](const std::string& entry) { return entry == "status" || entry.rfind("write", 0) == 0; }));
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  EXPECT_EQ(t.back(), "hide");
}

INSTANTIATE_TEST_SUITE_P(
    SafePoints, SessionCancelTest,
    ::testing::Values(
        CancelCase{"before_identification", "max 3", 1, FlashStep::kIdentification, 0, 0},
        CancelCase{"before_the_first_block", "pos 0", 1, FlashStep::kBlockWrite, 1, 0},
        CancelCase{"in_the_first_poll_wait", "wait 1000", 1, FlashStep::kBlockPoll, 1, 1},
        CancelCase{"after_the_second_block", "pos 2", 1, FlashStep::kBlockPoll, 2, 2},
        // Every block is written and polled: the closing write would be next.
        CancelCase{"before_the_closing_wait", "status", 3, FlashStep::kClosingWrite, 0, 3},
        // Two block polls wait 60 ms; the third 60 ms wait is the closing write's.
        CancelCase{"in_the_closing_wait", "wait 60", 3, FlashStep::kClosingWrite, 0, 3}),
    CaseName());

// The one-line reasons a log or a user gets.
struct ReasonCase {
  const char* name;
  FlashResult result;
  const char* text;
};

FlashResult Result(FlashOutcome outcome, FlashStep step, void (*fill)(FlashResult&) = nullptr) {
  FlashResult result;
  result.outcome = outcome;
  result.step = step;
  if (fill != nullptr) fill(result);
  return result;
}

class ReasonText : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonText, SaysWhatHappened) {
  EXPECT_EQ(FlashResultText(GetParam().result, FlashSlot{0, 3}), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReasonText,
    ::testing::Values(
        ReasonCase{"refused_block",
                   Result(FlashOutcome::kBlockRefused, FlashStep::kBlockWrite,
                          [](FlashResult& r) {
                            r.block = 17;
                            r.block_count = 328;
                            r.answer_length = 1;
                            r.answer_byte = 0x15;
                          }),
                   "module 0:3 refused block 17 of 328 (answer 0x15)"},
        ReasonCase{"refused_block_long_answer",
                   Result(FlashOutcome::kBlockRefused, FlashStep::kBlockWrite,
                          [](FlashResult& r) {
                            r.block = 1;
                            r.block_count = 2;
                            r.answer_length = 2;
                            r.answer_byte = 0xE5;
                          }),
                   "module 0:3 refused block 1 of 2 (answer of 2 bytes)"},
        ReasonCase{"busy_after_block",
                   Result(FlashOutcome::kModuleBusy, FlashStep::kBlockPoll,
                          [](FlashResult& r) {
                            r.polls = 50;
                            r.block = 2;
                            r.block_count = 5;
                          }),
                   "module 0:3 busy after 50 status reads (block 2 of 5)"},
        ReasonCase{"busy_after_closing",
                   Result(FlashOutcome::kModuleBusy, FlashStep::kClosingPoll,
                          [](FlashResult& r) { r.polls = 10; }),
                   "module 0:3 busy after 10 status reads (after the closing write)"},
        ReasonCase{"closing_refused",
                   Result(FlashOutcome::kClosingRefused, FlashStep::kClosingWrite),
                   "module 0:3 refused the closing write (no answer)"},
        ReasonCase{"link_lost",
                   Result(FlashOutcome::kLinkLost, FlashStep::kBlockPoll,
                          [](FlashResult& r) {
                            r.block = 4;
                            r.block_count = 4;
                            r.status = Status{StatusKind::kNoAnswer, 0};
                          }),
                   "link to the CPM lost (block 4 of 4): no valid answer came in time"},
        ReasonCase{"not_reachable",
                   Result(FlashOutcome::kCpmNotReachable, FlashStep::kOpen,
                          [](FlashResult& r) {
                            r.open_code = OpenCode::kLinkFailed;
                            r.status = Status{StatusKind::kNoAnswer, 0};
                          }),
                   "nothing answers (no valid answer came in time): check the address, the port "
                   "and that the CPM is on"},
        ReasonCase{"no_address",
                   Result(FlashOutcome::kCpmNotReachable, FlashStep::kOpen,
                          [](FlashResult& r) { r.open_code = OpenCode::kNoAddress; }),
                   "CPM not reachable: no CPM address"},
        ReasonCase{"ident_short",
                   Result(FlashOutcome::kIdentNotRead, FlashStep::kIdentification,
                          [](FlashResult& r) {
                            r.status = Status{StatusKind::kBadAnswer, 0};
                            r.answer_length = 20;
                          }),
                   "module 0:3 identification not read (answer of 20 bytes)"},
        ReasonCase{"status_short",
                   Result(FlashOutcome::kStatusUnreadable, FlashStep::kClosingPoll,
                          [](FlashResult& r) { r.answer_length = 1; }),
                   "module 0:3 sent a status answer of 1 byte (after the closing write)"},
        ReasonCase{"cancelled",
                   Result(FlashOutcome::kCancelled, FlashStep::kBlockWrite,
                          [](FlashResult& r) {
                            r.block = 3;
                            r.block_count = 9;
                          }),
                   "interrupted"},
        // From the first block the module took on, a failure leaves it
        // partly written; a write that ended is not (its check says why).
        ReasonCase{"refused_after_blocks",
                   Result(FlashOutcome::kBlockRefused, FlashStep::kBlockWrite,
                          [](FlashResult& r) {
                            r.block = 17;
                            r.block_count = 328;
                            r.blocks_written = 16;
                            r.answer_length = 1;
                            r.answer_byte = 0x15;
                          }),
                   "module 0:3 refused block 17 of 328 (answer 0x15); the module now holds part "
                   "of the new image and must be written again before it is used"},
        ReasonCase{"cancelled_after_blocks",
                   Result(FlashOutcome::kCancelled, FlashStep::kBlockPoll,
                          [](FlashResult& r) {
                            r.block = 3;
                            r.block_count = 9;
                            r.blocks_written = 3;
                          }),
                   "interrupted; the module now holds part of the new image and must be written "
                   "again before it is used"},
        ReasonCase{"link_lost_at_the_closing_write",
                   Result(FlashOutcome::kLinkLost, FlashStep::kClosingWrite,
                          [](FlashResult& r) {
                            r.blocks_written = 4;
                            r.status = Status{StatusKind::kNoAnswer, 0};
                          }),
                   "link to the CPM lost (at the closing write): no valid answer came in time; "
                   "the module now holds the new image without its closing write and must be "
                   "written again before it is used"},
        ReasonCase{"written_but_silent_afterwards",
                   Result(FlashOutcome::kNotIdentifiedAfterWrite, FlashStep::kVerification,
                          [](FlashResult& r) {
                            r.blocks_written = 4;
                            r.status = Status{StatusKind::kNoAnswer, 0};
                          }),
                   "module 0:3 was written but did not identify itself afterwards (no valid "
                   "answer came in time)"}),
    CaseName());

// A CPM that cannot be reached: what happened in the system's words, where,
// and what to check; the number only where the system gave no words.
struct UnreachableCase {
  const char* name;
  Status status;
  CpmPlace cpm;
  const char* text;
};

class UnreachableText : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(UnreachableText, NamesTheCpmAndTheNextStep) {
  const UnreachableCase& c = GetParam();
  FlashResult result = Result(FlashOutcome::kCpmNotReachable, FlashStep::kOpen);
  result.open_code = OpenCode::kLinkFailed;
  result.status = c.status;
  EXPECT_EQ(FlashResultText(result, FlashSlot{0, 3}, c.cpm), c.text);
}

const CpmPlace kEthernetCpm{"127.0.0.2:61682", LinkKind::kEthernet};

INSTANTIATE_TEST_SUITE_P(
    Links, UnreachableText,
    ::testing::Values(
        UnreachableCase{"refused",
                        {StatusKind::kReceiveFailed, 111, "connection refused"},
                        kEthernetCpm,
                        "nothing answers at 127.0.0.2:61682 (connection refused): check the "
                        "address, the port and that the CPM is on"},
        UnreachableCase{"refused_without_words",
                        {StatusKind::kReceiveFailed, 111},
                        kEthernetCpm,
                        "nothing answers at 127.0.0.2:61682 (error 111): check the address, the "
                        "port and that the CPM is on"},
        UnreachableCase{"silent",
                        {StatusKind::kNoAnswer, 0},
                        kEthernetCpm,
                        "nothing answers at 127.0.0.2:61682 (no valid answer came in time): check "
                        "the address, the port and that the CPM is on"},
        UnreachableCase{"no_route",
                        {StatusKind::kConnectFailed, 101, "network is unreachable"},
                        kEthernetCpm,
                        "the CPM at 127.0.0.2:61682 cannot be reached from this computer "
                        "(network is unreachable): check the address and this computer's network"},
        UnreachableCase{"send",
                        {StatusKind::kSendFailed, 113, "no route to host"},
                        kEthernetCpm,
                        "the request to the CPM at 127.0.0.2:61682 could not be sent (no route to "
                        "host): check the address and this computer's network"},
        UnreachableCase{"no_socket",
                        {StatusKind::kSocketFailed, 24, "too many open files"},
                        kEthernetCpm,
                        "no socket could be made for the CPM at 127.0.0.2:61682 (too many open "
                        "files): check this computer's network and how many programs use it"},
        UnreachableCase{"not_a_cpm",
                        {StatusKind::kBadAnswer, 0},
                        kEthernetCpm,
                        "something at 127.0.0.2:61682 answers, but not as a CPM (the answer was "
                        "not a valid frame): check the address and the port"},
        UnreachableCase{"serial_silent",
                        {StatusKind::kNoAnswer, 0},
                        CpmPlace{"COM1:9600:5", LinkKind::kSerial},
                        "nothing answers at COM1:9600:5 (no valid answer came in time): check the "
                        "port, the cable, the baud rate, the station and that the CPM is on"},
        UnreachableCase{"usb_no_driver",
                        {StatusKind::kDriverUnusable, 18},
                        CpmPlace{"U:5", LinkKind::kUsb},
                        "the USB driver library is missing or incomplete: install the USB "
                        "adapter's driver"},
        UnreachableCase{"usb_unplugged",
                        {StatusKind::kNoDevice, 2},
                        CpmPlace{"U:5", LinkKind::kUsb},
                        "no USB adapter is attached: plug the USB adapter in"},
        UnreachableCase{"usb_silent",
                        {StatusKind::kNoDeviceAnswered, 4},
                        CpmPlace{"U:5", LinkKind::kUsb},
                        "no USB adapter answered the status request (input/output error, status "
                        "4): check the adapter, its cable and that the CPM is on"}),
    CaseName());

// A CPM that did not read its blocks: over Ethernet it answered the status
// request first; a serial or USB link opens without an exchange, so silence
// there means that nothing answered at all.
struct NotReadyCase {
  const char* name;
  Status status;
  CpmPlace cpm;
  const char* text;
};

class NotReadyText : public ::testing::TestWithParam<NotReadyCase> {};

TEST_P(NotReadyText, SaysWhetherAnythingAnswered) {
  const NotReadyCase& c = GetParam();
  FlashResult result = Result(FlashOutcome::kCpmNotReady, FlashStep::kConnect);
  result.status = c.status;
  EXPECT_EQ(FlashResultText(result, FlashSlot{0, 3}, c.cpm), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Links, NotReadyText,
    ::testing::Values(
        NotReadyCase{"ethernet_silent", Status{StatusKind::kNoAnswer, 0}, kEthernetCpm,
                     "CPM not ready: its identification and parameter blocks were not read (no "
                     "valid answer came in time)"},
        NotReadyCase{"serial_silent", Status{StatusKind::kNoAnswer, 0},
                     CpmPlace{"COM1:9600:5", LinkKind::kSerial},
                     "CPM not ready: nothing answers at COM1:9600:5 (no valid answer came in "
                     "time): check the port, the cable, the baud rate, the station and that the "
                     "CPM is on"},
        NotReadyCase{"usb_silent", Status{StatusKind::kNoAnswer, 0},
                     CpmPlace{"U:5", LinkKind::kUsb},
                     "CPM not ready: nothing answers at U:5 (no valid answer came in time): "
                     "check the adapter, its cable and that the CPM is on"},
        NotReadyCase{"serial_bad_answer", Status{StatusKind::kBadAnswer, 0},
                     CpmPlace{"COM1:9600:5", LinkKind::kSerial},
                     "CPM not ready: its identification and parameter blocks were not read (the "
                     "answer was not a valid frame)"}),
    CaseName());

// ---- The whole session: opening the link and reading the CPM first ----

// An in-process CPM with one module, reached by the session's own opening.
struct Cpm {
  explicit Cpm(sim::CpmConfig config = {}, uint32_t start_tick = 100000)
      : clock(start_tick),
        simulator(std::move(config), clock),
        module(simulator.AddModule(Module())) {
    services.clock = &clock;
    services.make_socket = sim::InProcessSocketFactory(simulator, clock);
  }
  LinkOpener Opener() const {
    return [this] { return OpenLink("E", "127.0.0.1", 0, "0", services); };
  }

  FakeClock clock;
  sim::CpmSimulator simulator;
  sim::SimModule& module;
  LinkServices services;
};

sim::FaultRule DropAll(int service) {
  sim::FaultRule rule;
  rule.kind = sim::FaultKind::kDropRequest;
  rule.service = service;
  return rule;
}

struct OpenCase {
  const char* name;
  int silent_service;
  FlashOutcome outcome;
  std::vector<FlashPhase> phases;
};

class SessionRunTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SessionRunTest, OpensReadsTheCpmAndWrites) {
  const OpenCase& c = GetParam();
  sim::CpmConfig config;
  if (c.silent_service >= 0) config.faults.push_back(DropAll(c.silent_service));
  Cpm cpm(config);
  Timeline timeline;
  RecordingObserver observer(timeline);
  const FirmwareImage image = ImageOf(PatternImage(300));
  FlashSession session(image, kSlot, cpm.clock, observer);
  const FlashResult result = session.Run(cpm.Opener());

  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(observer.phases, c.phases);
  if (result.ok()) {
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), cpm.module.memory().begin()));
  } else {
    EXPECT_EQ(cpm.module.messages_received(), 0u);
    EXPECT_FALSE(result.status.ok());
  }
}

INSTANTIATE_TEST_SUITE_P(Cpms, SessionRunTest,
                         ::testing::Values(OpenCase{"answers",
                                                    -1,
                                                    FlashOutcome::kSucceeded,
                                                    {FlashPhase::kOpening, FlashPhase::kConnecting,
                                                     FlashPhase::kIdentifying,
                                                     FlashPhase::kConfirming, FlashPhase::kWriting,
                                                     FlashPhase::kClosing, FlashPhase::kFinishing}},
                                           OpenCase{"silent_to_the_status_request",
                                                    sim::kFdlStatusService,
                                                    FlashOutcome::kCpmNotReachable,
                                                    {FlashPhase::kOpening}},
                                           OpenCase{
                                               "identification_never_answered",
                                               kServiceIdent,
                                               FlashOutcome::kCpmNotReady,
                                               {FlashPhase::kOpening, FlashPhase::kConnecting}}),
                         CaseName());

TEST(SessionRun, DescriptionWithoutAddressIsNotReachable) {
  Cpm cpm;
  Timeline timeline;
  RecordingObserver observer(timeline);
  const FirmwareImage image = ImageOf(PatternImage(10));
  FlashSession session(image, kSlot, cpm.clock, observer);
  const FlashResult result =
      session.Run([&cpm] { return OpenLink("E", "", 0, "0", cpm.services); });
  EXPECT_EQ(result.outcome, FlashOutcome::kCpmNotReachable);
  EXPECT_EQ(result.open_code, OpenCode::kNoAddress);
  EXPECT_TRUE(cpm.simulator.requests().empty());
}

TEST(SessionRun, CancelBeforeOpeningSendsNothing) {
  Cpm cpm;
  Timeline timeline;
  RecordingObserver observer(timeline);
  observer.cancel_when = [](const Timeline&) { return true; };
  const FirmwareImage image = ImageOf(PatternImage(10));
  FlashSession session(image, kSlot, cpm.clock, observer);
  EXPECT_EQ(session.Run(cpm.Opener()).outcome, FlashOutcome::kCancelled);
  EXPECT_TRUE(cpm.simulator.requests().empty());
}

// Two sessions at once, each on its own thread with its own CPM, clock and
// image: each module ends with its own image, nothing of the other's.
// Reading what a module runs, for a front-end: the CPM's and the module's
// identification, and nothing written: no control word, no write, no status
// read.
TEST(ReadModuleTest, ReadsTheIdentificationAndWritesNothing) {
  Cpm cpm;
  const ModuleReading reading = ReadModule(cpm.Opener(), kSlot, cpm.clock);
  ASSERT_TRUE(reading.ok()) << FlashResultText(reading.result, kSlot);
  EXPECT_EQ(reading.module_text, std::string(kModuleText) + " ");
  EXPECT_EQ(reading.cpu_type, 'B');
  for (const auto& request : cpm.simulator.requests()) {
    EXPECT_NE(request.service, kServiceControlWord);
    if (request.service == kServiceTunnel) {
      ASSERT_GE(request.data.size(), 3u);
      EXPECT_TRUE(request.data[2] == 0x05 || request.data[2] == 0x95) << int{request.data[2]};
    }
  }
  EXPECT_EQ(cpm.module.messages_received(), 2u);

  // An empty slot: the CPM answers, and says so, at once; "no answer" is
  // kept for a CPM that leaves the slot unanswered.
  const uint32_t before = cpm.clock.TickCount();
  const ModuleReading empty = ReadModule(cpm.Opener(), FlashSlot{2, 5}, cpm.clock);
  EXPECT_EQ(empty.result.outcome, FlashOutcome::kIdentNotRead);
  EXPECT_EQ(FlashResultText(empty.result, FlashSlot{2, 5}),
            "no module at 2:5 (the CPM reports the slot empty)");
  EXPECT_LE(cpm.clock.TickCount() - before, 200u);
  sim::CpmConfig silent_slots;
  silent_slots.empty_slot = sim::EmptySlotAnswer::kSilent;
  Cpm silent(silent_slots);
  const ModuleReading unanswered = ReadModule(silent.Opener(), FlashSlot{2, 5}, silent.clock);
  EXPECT_EQ(unanswered.result.outcome, FlashOutcome::kIdentNotRead);
  EXPECT_EQ(FlashResultText(unanswered.result, FlashSlot{2, 5}),
            "module 2:5 identification not read (no valid answer came in time)");

  // Asked to stop before it begins: nothing is sent.
  Cpm quiet;
  const ModuleReading stopped = ReadModule(quiet.Opener(), kSlot, quiet.clock, [] { return true; });
  EXPECT_EQ(stopped.result.outcome, FlashOutcome::kCancelled);
  EXPECT_TRUE(quiet.simulator.requests().empty());
}

TEST(ReadModuleTest, SilentCpmIsNotReachable) {
  sim::CpmConfig config;
  config.faults.push_back(DropAll(sim::kFdlStatusService));
  Cpm cpm(config);
  const ModuleReading reading = ReadModule(cpm.Opener(), kSlot, cpm.clock);
  EXPECT_EQ(reading.result.outcome, FlashOutcome::kCpmNotReachable);
  EXPECT_EQ(cpm.module.messages_received(), 0u);
}

TEST(SessionRun, TwoSessionsSideBySideEachWriteTheirOwnImage) {
  struct Side {
    std::unique_ptr<Cpm> cpm;
    FirmwareImage image;
    Timeline timeline;
    std::unique_ptr<RecordingObserver> observer;
    FlashResult result;
  };
  Side sides[2];
  for (size_t i = 0; i < 2; ++i) {
    sides[i].cpm = std::make_unique<Cpm>(sim::CpmConfig{}, 1000 + static_cast<uint32_t>(i));
    Bytes bytes = PatternImage(650 + 200 * i);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(b ^ (0x5A * i));
    sides[i].image = ImageOf(std::move(bytes));
    sides[i].observer = std::make_unique<RecordingObserver>(sides[i].timeline);
  }
  std::vector<std::thread> threads;
  for (Side& side : sides) {
    threads.emplace_back([&side] {
      FlashSession session(side.image, kSlot, side.cpm->clock, *side.observer);
      side.result = session.Run(side.cpm->Opener());
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (const Side& side : sides) {
    EXPECT_TRUE(side.result.ok()) << FlashResultText(side.result, kSlot);
    const auto memory = side.cpm->module.memory();
    EXPECT_TRUE(std::equal(side.image.bytes.begin(), side.image.bytes.end(), memory.begin()));
    EXPECT_EQ(memory[side.image.bytes.size()], 0xFF);
    EXPECT_TRUE(side.cpm->module.closing_write_received());
  }
}

// Every program turns an outcome into its exit code by this one table: a
// failure of the module is "not written" (4) for a write and "identification
// not read" (6) for a read; the CPM's failures and an interruption are the
// same for both.
TEST(OutcomeExitCode, WriteAndReadShareTheCpmCodesAndDifferInTheModules) {
  struct Case {
    FlashOutcome outcome;
    int write;
    int read;
  };
  const Case cases[] = {
      {FlashOutcome::kSucceeded, 0, 0},       {FlashOutcome::kCpmNotReachable, 3, 3},
      {FlashOutcome::kCpmNotReady, 2, 2},     {FlashOutcome::kCancelled, 130, 130},
      {FlashOutcome::kIdentNotRead, 4, 6},    {FlashOutcome::kLinkLost, 4, 3},
      {FlashOutcome::kBlockRefused, 4, 6},    {FlashOutcome::kModuleBusy, 4, 6},
      {FlashOutcome::kUnexpectedError, 4, 6}, {FlashOutcome::kDeclined, 4, 6},
      {FlashOutcome::kWrongAfterWrite, 4, 6}, {FlashOutcome::kNotIdentifiedAfterWrite, 6, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutcomeExitCode(c.outcome, RunPurpose::kWrite), c.write)
        << static_cast<int>(c.outcome);
    EXPECT_EQ(OutcomeExitCode(c.outcome, RunPurpose::kRead), c.read) << static_cast<int>(c.outcome);
  }
}

}  // namespace
}  // namespace zentor::testing
