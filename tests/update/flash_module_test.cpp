#include "update/flash_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/trace.h"
#include "fwfile/zpk_file.h"
#include "tests/update/update_rig.h"

namespace zentor::testing {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint8_t kRack = 1;
constexpr uint8_t kPosition = 3;
constexpr const char* kModuleText = "ZSIM-IO16 V1.00";
constexpr const char* kSuccessLog =
    "module : ZSIM-IO16 V1.00 \nfile   : IO16-FW V1.02\nresult : Firmware write successful\n";
constexpr const char* kFailedResultLine = "result : Firmware write failed\n";

sim::SimModuleConfig Module() {
  sim::SimModuleConfig config;
  config.rack = kRack;
  config.position = kPosition;
  config.ident_text = kModuleText;
  return config;
}

// One run of the update sequence on the rig, with its files and log.
class FlashTest : public ::testing::Test {
 protected:
  explicit FlashTest(sim::SimModuleConfig module = Module())
      : rig_(std::move(module)), ui_(rig_.timeline, rig_.clock) {}

  void SetUp() override {
    ASSERT_EQ(rig_.open_result, OpenCode::kOpen);
    log_path_ = folder_.path() / "zentor.log";
    ASSERT_TRUE(state_.LogFile.Open(log_path_.string()));
  }

  // A format 0x0400 file whose HEX payload encodes the image. The name field
  // carries blanks and control characters around the text.
  fs::path WriteHexZpk(const Bytes& image, uint32_t start_offset = 0) {
    const fs::path path = folder_.path() / "io16.zpk";
    WriteBytes(path,
               MakeZpk(0x0400, " \tIO16-FW \x01", "V1.02", start_offset, ImageToIntelHex(image)));
    return path;
  }

  void Run(const fs::path& zpk) {
    FlashModule(ui_, rig_.plc, kRack, zpk.string(), kPosition, state_, rig_.clock);
  }

  std::string Log() {
    state_.LogFile.Close();
    return ReadText(log_path_);
  }

  // Module messages and window calls in the order they happened.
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

  TempFolder folder_;
  SimRig rig_;
  RecordingUi ui_;
  RunState state_;
  fs::path log_path_;
};

TEST_F(FlashTest, WorkedExampleOf450Bytes) {
  const Bytes image = PatternImage(450);
  Run(WriteHexZpk(image));

  const Timeline expected = {"pos 0",
                             "max 3",
                             "show",
                             "prepare",
                             "ident",
                             "confirm",
                             "step 0",
                             "write 80000000 200 209",
                             "step 1",
                             "wait 1000",
                             "status",
                             "write 800000C8 200 209",
                             "step 1",
                             "wait 60",
                             "status",
                             "write 80000190 50 59",
                             "step 1",
                             "wait 60",
                             "status",
                             "wait 60",
                             "write 80010000 0 9",
                             "wait 5000",
                             "status",
                             "hide",
                             "result Firmware write successful"};
  EXPECT_EQ(timeline(), expected);
  EXPECT_EQ(state_.ResultCode, 0);
  EXPECT_EQ(ui_.max, 3);
  EXPECT_EQ(ui_.position, 3);
  EXPECT_FALSE(ui_.visible);
  ASSERT_EQ(ui_.results.size(), 1u);
  EXPECT_EQ(ui_.results[0].caption, RecordingUi::kCaption);
  EXPECT_EQ(ui_.results[0].icon, FlashUi::ResultIcon::kInformation);

  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0],
            "Ident string actual FW\n ZSIM-IO16 V1.00 \n\n"
            "Ident string flash file\n IO16-FW V1.02\n\n\nFlash new version?");
  EXPECT_EQ(ui_.question_captions[0], RecordingUi::kCaption);
  // The result line is flushed: the file holds the block while still open.
  EXPECT_EQ(ReadText(log_path_), kSuccessLog);
  EXPECT_EQ(Log(), kSuccessLog);

  // The control word opens and closes the run's traffic to the CPM.
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  const auto& requests = rig_.simulator.requests();
  EXPECT_EQ(requests[rig_.requests_at_open].service, kServiceControlWord);
  EXPECT_EQ(requests.back().service, kServiceControlWord);
  // Every module message was preceded by the 50 ms tunnel pause.
  const auto pauses =
      std::count(rig_.clock.sleeps.begin(), rig_.clock.sleeps.end(), milliseconds(50));
  EXPECT_EQ(static_cast<size_t>(pauses), rig_.module->messages.size());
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

class FlashGeometryTest : public FlashTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(FlashGeometryTest, SendsTheBlocksFromTheStartOffset) {
  const GeometryCase& c = GetParam();
  const Bytes image = PatternImage(c.size);
  Run(WriteHexZpk(image, c.start_offset));

  std::vector<std::string> writes = c.writes;
  writes.push_back("write 80010000 0 9");
  EXPECT_EQ(Writes(), writes);
  EXPECT_EQ(ui_.waits, c.waits);
  EXPECT_EQ(ui_.max, c.progress_max);
  EXPECT_EQ(ui_.position, c.progress_end);
  EXPECT_EQ(state_.ResultCode, 0);
  EXPECT_EQ(Log(), kSuccessLog);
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
    Images, FlashGeometryTest,
    ::testing::Values(
        GeometryCase{"multiple_of_200", 400, 0, FullBlocks(0, 2),
                     Waits({{1000, 1}, {60, 2}, {5000, 1}}), 3, 2},
        GeometryCase{"single_byte",
                     1,
                     0,
                     {"write 80000000 1 10"},
                     Waits({{1000, 1}, {60, 1}, {5000, 1}}),
                     1,
                     1},
        GeometryCase{"empty", 0, 0, {}, Waits({{1000, 1}, {5000, 1}}), 1, 0},
        GeometryCase{"start_at_end", 450, 450, {}, Waits({{1000, 1}, {5000, 1}}), 3, 2},
        GeometryCase{"start_past_end", 450, 1000, {}, Waits({{1000, 1}, {5000, 1}}), 3, 5},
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
        GeometryCase{"largest_image", 65535, 0, Plus(FullBlocks(0, 327), "write 8000FF78 135 144"),
                     Waits({{1000, 1}, {60, 328}, {5000, 1}}), 328, 328}),
    CaseName());

TEST_F(FlashTest, ReadyImageIsWrittenWithItsHeaderFromOffsetZero) {
  const Bytes payload = PatternImage(300);
  // The start offset in the header is not used for this format.
  const Bytes zpk =
      MakeZpk(0x0500, "IO16-FW", "V1.02", 128, std::string(payload.begin(), payload.end()));
  const fs::path path = folder_.path() / "ready.zpk";
  WriteBytes(path, zpk);
  Run(path);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"write 80000000 200 209", "write 800000C8 164 173",
                                                "write 80010000 0 9"}));
  EXPECT_EQ(state_.ResultCode, 0);
  EXPECT_EQ(ui_.max, 2);
  EXPECT_TRUE(std::equal(zpk.begin(), zpk.end(), Memory().begin()));
  EXPECT_FALSE(fs::exists(folder_.path() / "firmware.hex"));
  EXPECT_FALSE(fs::exists(folder_.path() / "firmware.bin"));
}

TEST_F(FlashTest, UnattendedRunAsksNothingAndLogsTheSame) {
  state_.AutomatMode = true;
  state_.ResultCode = 3;
  Run(WriteHexZpk(PatternImage(450)));
  EXPECT_TRUE(ui_.questions.empty());
  EXPECT_TRUE(ui_.results.empty());
  EXPECT_EQ(state_.ResultCode, 0);
  EXPECT_EQ(Log(), kSuccessLog);
  EXPECT_EQ(Writes().size(), 4u);
}

TEST_F(FlashTest, RunWithoutLogFileBehavesTheSame) {
  state_.LogFile.Close();
  fs::remove(log_path_);
  Run(WriteHexZpk(PatternImage(450)));
  EXPECT_EQ(state_.ResultCode, 0);
  EXPECT_EQ(ui_.results.size(), 1u);
  EXPECT_FALSE(fs::exists(log_path_));
}

TEST_F(FlashTest, AnsweringNoTouchesNoModule) {
  ui_.answer_yes = false;
  Run(WriteHexZpk(PatternImage(450)));
  EXPECT_EQ(state_.ResultCode, 4);
  EXPECT_EQ(Log(), kFailedResultLine);
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  EXPECT_EQ(rig_.module->Count("write"), 0u);
  ASSERT_EQ(ui_.results.size(), 1u);
  EXPECT_EQ(ui_.results[0].text, "Firmware write failed");
  EXPECT_EQ(ui_.results[0].icon, FlashUi::ResultIcon::kError);
  EXPECT_FALSE(ui_.visible);
}

// Identification texts as the dialog and the log show them.
struct IdentCase {
  const char* name;
  uint8_t layout_code;
  std::string text;
  std::string shown;
};

class FlashIdentTest : public FlashTest, public ::testing::WithParamInterface<IdentCase> {
 protected:
  FlashIdentTest() : FlashTest(Configured()) {}
  static sim::SimModuleConfig Configured() {
    sim::SimModuleConfig config = Module();
    config.layout_code = GetParam().layout_code;
    config.ident_text = GetParam().text;
    return config;
  }
};

TEST_P(FlashIdentTest, ShowsTheModuleTextAndGoesOn) {
  const IdentCase& c = GetParam();
  Run(WriteHexZpk(PatternImage(200)));
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0].substr(0, ui_.questions[0].find("Ident string flash")),
            "Ident string actual FW\n " + c.shown + "\n\n");
  EXPECT_EQ(Log(), "module : " + c.shown +
                       "\nfile   : IO16-FW V1.02\nresult : Firmware write successful\n");
  EXPECT_EQ(state_.ResultCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FlashIdentTest,
    ::testing::Values(IdentCase{"layout_01", 0x01, "IO16 V2.1", "IO16 V2.1 "},
                      IdentCase{"layout_10", 0x10, "AX-8", "AX-8 "},
                      // 42 characters fill the record to its end without a zero.
                      IdentCase{"layout_01_full", 0x01, std::string(42, 'Q'),
                                std::string(42, 'Q') + " "},
                      IdentCase{"unknown_layout", 0x42, "IO16 V2.1", "error ident"}),
    CaseName());

// Failures and limits of the block and closing polls, on an image of one block.
struct PollCase {
  const char* name;
  sim::SimModuleConfig module;
  bool lose_first_status;
  bool succeeds;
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

class FlashPollTest : public FlashTest, public ::testing::WithParamInterface<PollCase> {
 protected:
  FlashPollTest() : FlashTest(GetParam().module) {}
};

TEST_P(FlashPollTest, EndsAsTheModuleAnswers) {
  const PollCase& c = GetParam();
  if (c.lose_first_status) {
    // Tunnel requests: prepare, read, block, then the first status request.
    sim::FaultRule rule;
    rule.kind = sim::FaultKind::kDropRequest;
    rule.service = kServiceTunnel;
    rule.first = 4;
    rig_.simulator.SetFaults({rule});
  }
  Run(WriteHexZpk(PatternImage(200)));

  EXPECT_EQ(state_.ResultCode, c.succeeds ? 0 : 4);
  EXPECT_EQ(ui_.waits, c.waits);
  const auto& t = timeline();
  const auto closing = std::find(t.begin(), t.end(), "write 80010000 0 9");
  EXPECT_EQ(closing != t.end(), c.closing_sent);
  EXPECT_EQ(static_cast<size_t>(std::count(t.begin(), closing, "status")), c.block_polls);
  EXPECT_EQ(static_cast<size_t>(std::count(closing, t.end(), "status")), c.closing_polls);
  // The block counts on the bar whether or not it was acknowledged.
  EXPECT_EQ(ui_.position, 1);
  EXPECT_FALSE(ui_.visible);
  EXPECT_EQ(ControlWords().size(), 2u);
  EXPECT_EQ(Log(), c.succeeds ? std::string(kSuccessLog)
                              : "module : ZSIM-IO16 V1.00 \nfile   : IO16-FW V1.02\n" +
                                    std::string(kFailedResultLine));
  ASSERT_EQ(ui_.results.size(), 1u);
  EXPECT_EQ(ui_.results[0].text,
            c.succeeds ? "Firmware write successful" : "Firmware write failed");
}

INSTANTIATE_TEST_SUITE_P(
    Polls, FlashPollTest,
    ::testing::Values(
        PollCase{
            "nak_block", With([](auto& m) { m.nak_on_block = 1; }), false, false, {}, 0, 0, false},
        PollCase{"busy_49_times", With([](auto& m) { m.busy_polls_after_block = 49; }), false, true,
                 Waits({{1000, 1}, {60, 49}, {60, 1}, {5000, 1}}), 50, 1, true},
        PollCase{"busy_after_50_polls", With([](auto& m) { m.busy_forever_blocks = true; }), false,
                 false, Waits({{1000, 1}, {60, 49}}), 50, 0, false},
        PollCase{"status_without_bytes", With([](auto& m) { m.status_answer_length = 0; }), false,
                 false, Waits({{1000, 1}, {60, 49}}), 50, 0, false},
        PollCase{"status_of_one_byte", With([](auto& m) { m.status_answer_length = 1; }), false,
                 false, Waits({{1000, 1}}), 1, 0, false},
        PollCase{"status_of_two_bytes", With([](auto& m) { m.status_answer_length = 2; }), false,
                 false, Waits({{1000, 1}}), 1, 0, false},
        // The lost request never reaches the module.
        PollCase{"status_exchange_lost", Module(), true, false, Waits({{1000, 1}}), 0, 0, false},
        PollCase{"nak_close", With([](auto& m) { m.nak_on_close = true; }), false, false,
                 Waits({{1000, 1}, {60, 1}}), 1, 0, true},
        PollCase{"busy_9_after_close", With([](auto& m) { m.busy_polls_after_close = 9; }), false,
                 true, Waits({{1000, 1}, {60, 1}, {5000, 1}, {1000, 9}}), 1, 10, true},
        PollCase{"busy_after_10_closing_polls",
                 With([](auto& m) { m.busy_forever_after_close = true; }), false, false,
                 Waits({{1000, 1}, {60, 1}, {5000, 1}, {1000, 9}}), 1, 10, true}),
    CaseName());

TEST_F(FlashTest, NakOnSecondBlockStillAdvancesTheBar) {
  rig_.module->module.config().nak_on_block = 2;
  Run(WriteHexZpk(PatternImage(450)));
  EXPECT_EQ(Writes(),
            (std::vector<std::string>{"write 80000000 200 209", "write 800000C8 200 209"}));
  EXPECT_EQ(ui_.position, 2);
  EXPECT_EQ(rig_.module->Count("status"), 1u);
  EXPECT_EQ(state_.ResultCode, 4);
}

TEST_F(FlashTest, FailedIdentificationReportsOnlyTheResult) {
  rig_.module->module.config().ident_answer_length = 47;
  Run(WriteHexZpk(PatternImage(450)));
  EXPECT_EQ(state_.ResultCode, 4);
  EXPECT_EQ(Log(), kFailedResultLine);
  EXPECT_TRUE(ui_.questions.empty());
  EXPECT_EQ(rig_.module->messages.size(), 2u);  // prepare and one read, nothing else
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  EXPECT_EQ(timeline().back(), "result Firmware write failed");
}

TEST_F(FlashTest, SlotWithoutAddressByteFailsBeforeAnyModuleMessage) {
  // Rack 8 gives slot 128 and more: no loader message can be built for it.
  FlashModule(ui_, rig_.plc, 8, WriteHexZpk(PatternImage(450)).string(), 0, state_, rig_.clock);
  EXPECT_EQ(state_.ResultCode, 4);
  EXPECT_TRUE(rig_.module->messages.empty());
  EXPECT_TRUE(rig_.clock.sleeps.empty());
  EXPECT_TRUE(ui_.questions.empty());
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  EXPECT_EQ(Log(), kFailedResultLine);
}

TEST_F(FlashTest, ThrownErrorPassesThroughTheReport) {
  ui_.throw_on_wait = true;
  EXPECT_THROW(Run(WriteHexZpk(PatternImage(450))), std::bad_alloc);
  EXPECT_EQ(state_.ResultCode, 4);
  EXPECT_EQ(ControlWords(), (std::vector<uint16_t>{0x0041, 0x0041}));
  EXPECT_FALSE(ui_.visible);
  ASSERT_EQ(ui_.results.size(), 1u);
  EXPECT_EQ(ui_.results[0].text, "Firmware write failed");
  EXPECT_EQ(Log(),
            "module : ZSIM-IO16 V1.00 \nfile   : IO16-FW V1.02\n" + std::string(kFailedResultLine));
}

// Firmware files that give no image: nothing reaches the CPM, no working
// file is written, and the trace says why.
struct ConversionCase {
  const char* name;
  bool automat;
  void (*prepare)(const fs::path& folder, fs::path& zpk);
  const char* reason;
};

class FlashConversionTest : public FlashTest, public ::testing::WithParamInterface<ConversionCase> {
 protected:
  // The firmware folder's files and their contents, the log aside.
  std::map<std::string, std::string> FolderFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path() != log_path_) files[entry.path().filename()] = ReadText(entry.path());
    }
    return files;
  }
};

TEST_P(FlashConversionTest, FailsWithoutSendingAnything) {
  const ConversionCase& c = GetParam();
  state_.AutomatMode = c.automat;
  fs::path zpk;
  c.prepare(folder_.path(), zpk);
  const auto files_before = FolderFiles();
  std::vector<std::string> trace;
  {
    ScopedTraceCapture capture([&trace](std::string_view line) { trace.emplace_back(line); });
    Run(zpk);
  }
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], "{QXR} [ERR] FlashModule " + zpk.string() + " : " + c.reason);
  // No working file is written, and a leftover one is left as it was.
  EXPECT_EQ(FolderFiles(), files_before);
  EXPECT_EQ(rig_.RequestsSinceOpen(), 0u);
  EXPECT_EQ(state_.ResultCode, 4);
  EXPECT_EQ(Log(), kFailedResultLine);
  EXPECT_TRUE(rig_.clock.sleeps.empty());
  if (c.automat) {
    EXPECT_TRUE(timeline().empty());
  } else {
    // The progress bar is left alone; only the result box appears.
    EXPECT_EQ(timeline(), Timeline{"result Firmware write failed"});
    EXPECT_EQ(ui_.results[0].icon, FlashUi::ResultIcon::kError);
  }
}

void BadHeaderLength(const fs::path& folder, fs::path& zpk) {
  zpk = folder / "bad.zpk";
  WriteBytes(zpk, MakeZpk(0x0400, "IO16-FW", "V1.02", 0, ImageToIntelHex(PatternImage(64)), 0x41));
}
void MissingFile(const fs::path& folder, fs::path& zpk) { zpk = folder / "missing.zpk"; }
// An earlier run's image is there, but this file has a format that makes none.
void UnknownFormatWithLeftoverImage(const fs::path& folder, fs::path& zpk) {
  WriteBytes(folder / "firmware.bin", PatternImage(400));
  zpk = folder / "odd.zpk";
  WriteBytes(zpk, MakeZpk(0x0600, "IO16-FW", "V1.02", 0, ImageToIntelHex(PatternImage(64))));
}
// A HEX record past the image's last address, on the payload's third line.
void RecordBeyondImage(const fs::path& folder, fs::path& zpk) {
  zpk = folder / "io16.zpk";
  WriteBytes(zpk, MakeZpk(0x0400, "IO16-FW", "V1.02", 0,
                          ImageToIntelHex(PatternImage(32), "\n") + ":01FFFF0000\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlashConversionTest,
    ::testing::Values(
        ConversionCase{"bad_header_length", false, BadHeaderLength, "header length 65, not 64"},
        ConversionCase{"bad_header_length_unattended", true, BadHeaderLength,
                       "header length 65, not 64"},
        ConversionCase{"missing_file", false, MissingFile, "the file does not exist"},
        ConversionCase{"unknown_format_leftover_image", false, UnknownFormatWithLeftoverImage,
                       "unknown format word 0x0600 (neither 0x0400 nor 0x0500)"},
        ConversionCase{"record_beyond_image", true, RecordBeyondImage,
                       "HEX line 4: record reaches past address 0xFFFE"}),
    CaseName());

// ---- The working files: left for people to look at, never read back ----

TEST_F(FlashTest, LeavesThePayloadAndTheImageBesideTheFile) {
  const Bytes image = PatternImage(450);
  const fs::path zpk = WriteHexZpk(image);
  Run(zpk);
  EXPECT_EQ(state_.ResultCode, 0);
  EXPECT_EQ(ReadText(folder_.path() / "firmware.hex"), ImageToIntelHex(image));
  EXPECT_EQ(ReadText(folder_.path() / "firmware.bin"), std::string(image.begin(), image.end()));
}

// A working file that cannot be written costs only that file: the run goes on
// with the image it holds and the trace says what was not written.
TEST_F(FlashTest, WorkingFileThatCannotBeWrittenIsATraceLineNotAFailure) {
  fs::create_directory(folder_.path() / "firmware.bin");
  const Bytes image = PatternImage(450);
  const fs::path zpk = WriteHexZpk(image);
  std::vector<std::string> trace;
  {
    ScopedTraceCapture capture([&trace](std::string_view line) { trace.emplace_back(line); });
    Run(zpk);
  }
  EXPECT_EQ(state_.ResultCode, 0);
  EXPECT_EQ(Log(), kSuccessLog);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Memory().begin()));
  const std::string prefix =
      "{QXR} [ERR] FlashModule " + (folder_.path() / "firmware.bin").string() + " not written : ";
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
            1);
  EXPECT_EQ(ReadText(folder_.path() / "firmware.hex"), ImageToIntelHex(image));
}

// Chosen firmware files under a working file's name are flashed and kept.
struct ChosenNameCase {
  const char* name;
  const char* file_name;
  uint16_t format;
};

class FlashChosenNameTest : public FlashTest,
                            public ::testing::WithParamInterface<ChosenNameCase> {};

TEST_P(FlashChosenNameTest, FileIsUnchangedAfterTheFlash) {
  const ChosenNameCase& c = GetParam();
  const Bytes image = PatternImage(300);
  const Bytes zpk =
      c.format == kFormatImage
          ? MakeZpk(c.format, "IO16-FW", "V1.02", 0, std::string(image.begin(), image.end()))
          : MakeZpk(c.format, "IO16-FW", "V1.02", 0, ImageToIntelHex(image));
  const fs::path path = folder_.path() / c.file_name;
  WriteBytes(path, zpk);
  Run(path);
  EXPECT_EQ(state_.ResultCode, 0);
  const std::string kept = ReadText(path);
  EXPECT_EQ(Bytes(kept.begin(), kept.end()), zpk);
  const Bytes& written = c.format == kFormatImage ? zpk : image;
  EXPECT_TRUE(std::equal(written.begin(), written.end(), Memory().begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FlashChosenNameTest,
    ::testing::Values(ChosenNameCase{"ready_image_named_firmware_bin", "firmware.bin",
                                     kFormatImage},
                      ChosenNameCase{"hex_named_firmware_hex", "firmware.hex", kFormatHex},
                      ChosenNameCase{"hex_named_firmware_bin", "firmware.bin", kFormatHex}),
    CaseName());

}  // namespace
}  // namespace zentor::testing
