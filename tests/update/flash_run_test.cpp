// The FLASH run without a window: its checks in order with their log lines,
// boxes and exit codes, the firmware file decoded once and written exactly,
// the working files it leaves, and the values a job is built from. The run
// talks to an in-process simulated CPM over a fake clock.

#include "update/flash_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/trace.h"
#include "fwfile/intel_hex_writer.h"
#include "plccom/link_description.h"
#include "shell/command_line.h"
#include "shell/flash_job.h"
#include "shell/unattended_run.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "tests/shell/zpk_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_stream.h"
#include "tests/support/test_files.h"
#include "tests/support/throwing_socket.h"
#include "update/read_run.h"
#include "update/run_lock.h"
#include "update/run_log.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing::FakeClock;
using testing::MakeZpk;
using testing::PatternImage;
using testing::ReadText;
using testing::ThrowingSocket;
using testing::WriteBytes;
using testing::WriteText;

constexpr char kCaption[] = "Zentor {ver. 1.0.3.16}";
constexpr char kStars[] = "********************************************************";
constexpr char kNow[] = "05.03.24 14:07:09";
constexpr char kNotConnected[] = "PLC not connected. Check IP adress.";
constexpr char kNotInit[] = "PLC connected, but not init. Close all connections with PLC.";
// What a failure after the module took its first block adds to the reason.
const std::string kPartly =
    "; the module now holds part of the new image and must be written again before it is used";
const std::string kUnclosed =
    "; the module now holds the new image without its closing write and must be written again "
    "before it is used";

// Names parameterized cases after their name member.
struct CaseName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& param_info) const {
    return param_info.param.name;
  }
};

class MemoryLog final : public LogSink {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  void Flush() override { flushed = lines.size(); }
  std::vector<std::string> lines;
  size_t flushed = 0;
};

class RecordingFront final : public RunFrontEnd {
 public:
  bool ShowBox(const BoxRequest& request) override {
    boxes.push_back(request);
    if (on_box) on_box(request);
    return request.kind == BoxKind::kConfirmation ? confirm_answer : true;
  }
  void ProgressBegins(int64_t maximum) override {
    max = maximum;
    position = 0;
    visible = true;
  }
  void ProgressAt(int64_t value) override { position = value; }
  void ProgressEnds() override { visible = false; }
  void AddressReached(const std::string& address) override { reached.push_back(address); }
  void ProgressChanged(const ProgressView& view) override { views.push_back(view); }
  bool CancelRequested() override { return cancel_when && cancel_when(); }
  void Warning(const std::string& text) override { warnings.push_back(text); }

  std::function<bool()> cancel_when;
  // Called while a box is shown (a person taking their time, say).
  std::function<void(const BoxRequest&)> on_box;
  std::vector<std::string> warnings;
  std::vector<ProgressView> views;
  std::vector<BoxRequest> boxes;
  bool confirm_answer = true;
  std::vector<std::string> reached;
  int64_t max = -1;
  int64_t position = -1;
  bool visible = false;
};

// A program folder, a simulated CPM with one module at 0:0 and a job for it.
class RunTest : public ::testing::Test {
 protected:
  RunTest() : simulator_(sim::CpmConfig{}, clock_), module_(simulator_.AddModule({})) {
    auto factory = sim::InProcessSocketFactory(simulator_, clock_);
    links_.clock = &clock_;
    links_.make_socket = [this, factory]() -> std::unique_ptr<DatagramSocket> {
      return std::make_unique<ThrowingSocket>(factory(), throw_on_send_);
    };
    job_.file_text = "fw.zpk";
    job_.address = CpmAddressEntry::Read("127.0.0.1", 0);
    job_.caption = kCaption;
  }

  // The firmware list's folders of a portable folder.
  std::vector<std::string> Folders() const {
    return {dir_.path().string() + "/", dir_.path().string() + "/firmware/"};
  }

  // A format 0x0400 file of the image in the program's folder.
  Bytes WriteFirmware(const std::string& name, size_t size) {
    const Bytes image = PatternImage(size, 7);
    WriteBytes(dir_.path() / name, MakeZpk(image, "  TEST IO ", "V1.02"));
    // Once written, the module reports the file's firmware.
    module_.config().ident_after = "TEST IO V1.02";
    return image;
  }

  RunOutcome Run(RunLocks* locks = nullptr) {
    const RunContext context{log_, clock_, links_, Folders(), [] { return std::string(kNow); },
                             locks};
    return RunFlash(job_, front_, context);
  }

  // The log block without the lines a run adds after the designed ones.
  std::vector<std::string> Block() const {
    std::vector<std::string> block = log_.lines;
    const auto added = [](const std::string& line) {
      for (const char* prefix : {"reason : ", "warning : ", "allowed : ", "target : ",
                                 "sha256 : ", "duration : ", "waited : "}) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      return false;
    };
    while (!block.empty() && added(block.back())) block.pop_back();
    return block;
  }
  // The value of an added line ("reason", "warning", "target", "duration");
  // "-" when there is none.
  std::string Added(const std::string& name) const {
    const std::string prefix = name + " : ";
    for (size_t i = Block().size(); i < log_.lines.size(); ++i) {
      if (log_.lines[i].rfind(prefix, 0) == 0) return log_.lines[i].substr(prefix.size());
    }
    return "-";
  }

  void ExpectHeader() const {
    ASSERT_GE(log_.lines.size(), 3u);
    EXPECT_EQ(log_.lines[0], kStars);
    EXPECT_EQ(log_.lines[1], kCaption);
    EXPECT_EQ(log_.lines[2], kNow);
  }

  bool ModuleHolds(const Bytes& image) const {
    const auto memory = module_.memory();
    return std::equal(image.begin(), image.end(), memory.begin()) &&
           module_.closing_write_received();
  }

  testing::TempDir dir_{"flash_run"};
  FakeClock clock_{1000};
  sim::CpmSimulator simulator_;
  sim::SimModule& module_;
  bool throw_on_send_ = false;
  LinkServices links_;
  MemoryLog log_;
  RecordingFront front_;
  FlashJob job_;
};

// The three checks before the module: their code, log line and error box in
// both modes, and whether the address joined the history.
struct CheckCase {
  const char* name;
  bool write_file;
  int silent_service;  // -1: the CPM answers everything
  bool unattended;
  int code;
  const char* box;  // also the log block's last line
  bool reached;
  const char* reason;
};

class RunChecks : public RunTest, public ::testing::WithParamInterface<CheckCase> {};

constexpr char kSilent[] =
    "nothing answers at 127.0.0.1:61682 (no valid answer came in time): check the address, the "
    "port and that the CPM is on";
constexpr char kNoIdent[] =
    "CPM not ready: its identification and parameter blocks were not read (no valid answer came "
    "in time)";

TEST_P(RunChecks, EndTheRunWithTheirCode) {
  const CheckCase& c = GetParam();
  if (c.write_file) WriteFirmware("fw.zpk", 300);
  if (c.silent_service >= 0) {
    sim::FaultRule rule;
    rule.kind = sim::FaultKind::kDropRequest;
    rule.service = c.silent_service;
    simulator_.SetFaults({rule});
  }
  job_.unattended = c.unattended;
  const RunOutcome outcome = Run();

  EXPECT_EQ(outcome.exit_code, c.code);
  ExpectHeader();
  // The bare name found beside the program is logged with its full path.
  std::vector<std::string> tail = {c.box};
  if (c.write_file) tail.insert(tail.begin(), (dir_.path() / "fw.zpk").string());
  const std::vector<std::string> block = Block();
  EXPECT_EQ(std::vector<std::string>(block.begin() + 3, block.end()), tail);
  // After the designed lines: why, where, and how long it took.
  EXPECT_EQ(Added("reason"), c.reason);
  EXPECT_EQ(Added("target"), "127.0.0.1:61682 rack 0 pos 0");
  EXPECT_NE(Added("duration"), "-");
  // A file that was decoded names its image, also when nothing was sent.
  EXPECT_EQ(Added("sha256") != "-", c.write_file);
  EXPECT_EQ(log_.lines.size(), block.size() + (c.write_file ? 4 : 3));
  EXPECT_EQ(log_.flushed, log_.lines.size());
  ASSERT_EQ(front_.boxes.size(), 1u);
  EXPECT_EQ(front_.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(front_.boxes[0].text, std::string(c.box) + "\n\n" + c.reason);
  EXPECT_EQ(front_.boxes[0].caption, kCaption);
  EXPECT_EQ(front_.reached,
            c.reached ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{});
  EXPECT_EQ(module_.messages_received(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RunChecks,
    ::testing::Values(
        CheckCase{"file_missing", false, -1, false, 1, "File not exists.", false,
                  "firmware file not found: fw.zpk"},
        CheckCase{"file_missing_unattended", false, -1, true, 1, "File not exists.", false,
                  "firmware file not found: fw.zpk"},
        CheckCase{"not_reachable", true, sim::kFdlStatusService, false, 3, kNotConnected, false,
                  kSilent},
        CheckCase{"not_reachable_unattended", true, sim::kFdlStatusService, true, 3, kNotConnected,
                  false, kSilent},
        CheckCase{"not_ready", true, kServiceIdent, false, 2, kNotInit, true, kNoIdent},
        CheckCase{"not_ready_unattended", true, kServiceIdent, true, 2, kNotInit, true, kNoIdent}),
    CaseName());

TEST_F(RunTest, EmptyFileTextIsAMissingFile) {
  WriteFirmware("fw.zpk", 10);
  job_.file_text = "";
  EXPECT_EQ(Run().exit_code, 1);
  EXPECT_EQ(Block().back(), "File not exists.");
}

TEST_F(RunTest, SuccessfulRunAsksWritesAndReports) {
  const Bytes image = WriteFirmware("fw.zpk", 450);
  const RunOutcome outcome = Run();

  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(outcome.result.flash.ok());
  EXPECT_TRUE(ModuleHolds(image));
  ExpectHeader();
  const std::vector<std::string> block = Block();
  EXPECT_EQ(
      std::vector<std::string>(block.begin() + 3, block.end()),
      (std::vector<std::string>{(dir_.path() / "fw.zpk").string(), "module : ZSIM-IO16 V1.00 ",
                                "file   : TEST IO V1.02", "now    : TEST IO V1.02",
                                "result : Firmware write successful"}));
  // A success has no reason line; the target and the time follow the result.
  EXPECT_EQ(Added("reason"), "-");
  EXPECT_EQ(Added("target"), "127.0.0.1:61682 rack 0 pos 0");
  // The fingerprint of the image written.
  EXPECT_EQ(Added("sha256"), Sha256Hex(image));
  EXPECT_EQ(log_.lines.size(), block.size() + 3);
  // The prescribed waits went by on the fake clock, and the read after the write.
  EXPECT_EQ(Added("duration"), "6.7 s");
  // The result line is flushed with the rest.
  EXPECT_EQ(log_.flushed, log_.lines.size());
  ASSERT_EQ(front_.boxes.size(), 2u);
  EXPECT_EQ(front_.boxes[0].kind, BoxKind::kConfirmation);
  // What is written where, and a warning: the module's first word is not the file's.
  EXPECT_EQ(front_.boxes[0].text,
            "Ident string actual FW\n ZSIM-IO16 V1.00 \n\nIdent string flash file\n TEST IO "
            "V1.02\n\n\nTarget : 127.0.0.1:61682 rack 0 pos 0\nFile   : fw.zpk\n"
            "Warning: the module is \"ZSIM-IO16\", the file is for \"TEST\".\n\n"
            "Flash new version?");
  EXPECT_TRUE(front_.boxes[0].warning);
  EXPECT_EQ(front_.boxes[0].caption, kCaption);
  EXPECT_EQ(front_.boxes[1].kind, BoxKind::kInformation);
  EXPECT_EQ(front_.boxes[1].text,
            "Firmware write successful\n\nTarget : 127.0.0.1:61682 rack 0 pos 0\n"
            "Module : TEST IO V1.02");
  EXPECT_EQ(front_.boxes[1].caption, kCaption);
  EXPECT_EQ(front_.reached, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(front_.max, 3);
  EXPECT_EQ(front_.position, 3);
  EXPECT_FALSE(front_.visible);
}

// The run's duration leaves out the time its question and result box waited
// for the person, which the log gives apart; the history keeps the run's own
// time too. A run whose boxes took no time has no such line.
TEST_F(RunTest, DurationLeavesOutTheWaitsForThePerson) {
  WriteFirmware("fw.zpk", 450);
  // The question waits 20 s for its answer, the result box 2 s for its OK.
  const auto run = [this](bool person_waits) {
    log_.lines.clear();
    front_.boxes.clear();
    front_.on_box = nullptr;
    if (person_waits) {
      front_.on_box = [this](const BoxRequest& box) {
        clock_.Advance(std::chrono::seconds(box.kind == BoxKind::kConfirmation ? 20 : 2));
      };
    }
    Run();
    EXPECT_EQ(front_.boxes.size(), 2u);
    return Added("duration");
  };
  for (const bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "a refused closing write" : "a success");
    module_.config().nak_on_close = failing;
    const std::string at_once = run(false);
    EXPECT_EQ(Added("waited"), "-") << "boxes closed at once";
    EXPECT_EQ(run(true), at_once);
    EXPECT_EQ(Added("waited"), "22.0 s");
    EXPECT_EQ(log_.lines.back(), "waited : 22.0 s") << "after the duration";
  }
  // The session's own waits stay in, as without boxes.
  EXPECT_EQ(Added("duration"), "6.7 s");
  job_.unattended = true;
  log_.lines.clear();
  EXPECT_EQ(Run().exit_code, 0);
  EXPECT_EQ(Added("duration"), "6.7 s");
  EXPECT_EQ(Added("waited"), "-");
}

// The result of a run that reached the module, in both modes: the result box
// only with a user there, the log block the same.
struct ResultCase {
  const char* name;
  bool unattended;
  bool answer_yes;
  uint32_t nak_on_block;
  int code;
  std::vector<std::string> boxes;  // kinds: "confirm", "info", "error"
  std::vector<std::string> lines;  // after the file's path
  std::string reason;              // "-" for none
};

class RunResults : public RunTest, public ::testing::WithParamInterface<ResultCase> {};

std::string KindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::kConfirmation:
      return "confirm";
    case BoxKind::kInformation:
      return "info";
    case BoxKind::kError:
      return "error";
    case BoxKind::kHelp:
      return "help";
  }
  return "?";
}

TEST_P(RunResults, ReportAsTheModeSays) {
  const ResultCase& c = GetParam();
  WriteFirmware("fw.zpk", 450);
  module_.config().nak_on_block = c.nak_on_block;
  job_.unattended = c.unattended;
  front_.confirm_answer = c.answer_yes;
  EXPECT_EQ(Run().exit_code, c.code);
  std::vector<std::string> kinds;
  for (const BoxRequest& box : front_.boxes) kinds.push_back(KindName(box.kind));
  EXPECT_EQ(kinds, c.boxes);
  const std::vector<std::string> block = Block();
  EXPECT_EQ(std::vector<std::string>(block.begin() + 4, block.end()), c.lines);
  EXPECT_EQ(Added("reason"), c.reason);
  // The error box says the same as the log.
  if (!front_.boxes.empty() && front_.boxes.back().kind == BoxKind::kError) {
    EXPECT_EQ(front_.boxes.back().text, "Firmware write failed\n\n" + c.reason);
  }
}

const std::vector<std::string> kWrittenLines = {
    "module : ZSIM-IO16 V1.00 ", "file   : TEST IO V1.02", "now    : TEST IO V1.02",
    "result : Firmware write successful"};
const std::vector<std::string> kRefusedLines = {
    "module : ZSIM-IO16 V1.00 ", "file   : TEST IO V1.02", "result : Firmware write failed"};

INSTANTIATE_TEST_SUITE_P(
    Results, RunResults,
    ::testing::Values(
        ResultCase{"unattended_asks_nothing", true, false, 0, 0, {}, kWrittenLines, "-"},
        ResultCase{"answered_no",
                   false,
                   false,
                   0,
                   4,
                   {"confirm", "error"},
                   {"result : Firmware write failed"},
                   "flash of module 0:0 declined at the confirmation"},
        ResultCase{"block_refused",
                   false,
                   true,
                   2,
                   4,
                   {"confirm", "error"},
                   kRefusedLines,
                   "module 0:0 refused block 2 of 3 (answer 0x15)" + kPartly},
        // Nothing was taken yet: the module still holds its old firmware.
        ResultCase{"first_block_refused",
                   false,
                   true,
                   1,
                   4,
                   {"confirm", "error"},
                   kRefusedLines,
                   "module 0:0 refused block 1 of 3 (answer 0x15)"},
        ResultCase{"block_refused_unattended",
                   true,
                   true,
                   2,
                   4,
                   {},
                   kRefusedLines,
                   "module 0:0 refused block 2 of 3 (answer 0x15)" + kPartly}),
    CaseName());

TEST_F(RunTest, ReadyImageIsWrittenWithItsHeaderFromOffsetZero) {
  const Bytes payload = PatternImage(300, 3);
  // The start offset in the header is not used for this format.
  const Bytes zpk =
      MakeZpk(0x0500, "IO16-FW", "V1.02", 128, std::string(payload.begin(), payload.end()));
  WriteBytes(dir_.path() / "fw.zpk", zpk);
  EXPECT_EQ(Run().exit_code, 0);
  EXPECT_TRUE(ModuleHolds(zpk));
  EXPECT_EQ(front_.max, 2);
  EXPECT_FALSE(fs::exists(dir_.path() / "firmware.hex"));
  EXPECT_FALSE(fs::exists(dir_.path() / "firmware.bin"));
}

// An error the platform raises ends the run as not written, with its text in
// an error box after the result; the exit code says so even unattended, also
// when the error came while the link was opened (which once left the exit
// code of a run that never wrote anything at 0).
struct RaisedCase {
  const char* name;
  // The send that throws: 0 the very first, else the one after the
  // identification read.
  bool after_identification;
  FlashStep step;
};

class RunRaised : public RunTest, public ::testing::WithParamInterface<RaisedCase> {};

TEST_P(RunRaised, IsAFailedRunWithItsText) {
  const RaisedCase& c = GetParam();
  WriteFirmware("fw.zpk", 450);
  job_.unattended = true;
  if (c.after_identification) {
    simulator_.on_request = [this](const sim::ReceivedRequest& request) {
      if (request.service == kServiceTunnel && request.data.size() >= 3 &&
          request.data[2] == 0x95) {
        throw_on_send_ = true;
      }
    };
  } else {
    throw_on_send_ = true;
  }
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_EQ(outcome.result.flash.outcome, FlashOutcome::kUnexpectedError);
  EXPECT_EQ(outcome.result.flash.step, c.step);
  EXPECT_EQ(Block().back(), "result : Firmware write failed");
  EXPECT_EQ(Added("reason"), "flash of module 0:0 stopped by an error: send failed");
  ASSERT_EQ(front_.boxes.size(), 1u);
  EXPECT_EQ(front_.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(front_.boxes[0].text, "send failed");
  EXPECT_EQ(module_.blocks_written(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Raised, RunRaised,
                         ::testing::Values(RaisedCase{"opening_the_link", false, FlashStep::kOpen},
                                           RaisedCase{"first_block", true, FlashStep::kBlockWrite}),
                         CaseName());

// The one place that maps how a run ended to what the program shows.
struct ReportCase {
  const char* name;
  RunStage stage;
  FlashOutcome outcome;
  int code;
  const char* log_line;
  BoxKind box;
  const char* box_text;
  bool box_when_unattended;
  bool box_before_log;
};

class ReportTable : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTable, MapsTheEnd) {
  const ReportCase& c = GetParam();
  RunResult result;
  result.stage = c.stage;
  result.flash.outcome = c.outcome;
  const RunReport report = ReportRun(result);
  EXPECT_EQ(report.exit_code, c.code);
  EXPECT_EQ(report.log_line, c.log_line);
  EXPECT_EQ(report.box_kind, c.box);
  EXPECT_EQ(report.result_text, c.box_text);
  // The box shows why below the designed text.
  EXPECT_EQ(report.box_text,
            report.reason.empty() ? c.box_text : std::string(c.box_text) + "\n\n" + report.reason);
  EXPECT_EQ(report.last_result_text,
            report.reason.empty() ? c.box_text : std::string(c.box_text) + ": " + report.reason);
  EXPECT_EQ(report.box_when_unattended, c.box_when_unattended);
  EXPECT_EQ(report.box_before_log, c.box_before_log);
  EXPECT_EQ(report.reason.empty(), c.code == 0);
  EXPECT_EQ(report.has_error_box, c.outcome == FlashOutcome::kUnexpectedError);
}

constexpr char kFailed[] = "Firmware write failed";
constexpr char kFailedLine[] = "result : Firmware write failed";

INSTANTIATE_TEST_SUITE_P(
    Ends, ReportTable,
    ::testing::Values(
        ReportCase{"file_missing", RunStage::kFileMissing, FlashOutcome::kSucceeded, 1,
                   "File not exists.", BoxKind::kError, "File not exists.", true, false},
        ReportCase{"file_not_decoded", RunStage::kFileNotDecoded, FlashOutcome::kSucceeded, 4,
                   kFailedLine, BoxKind::kError, kFailed, false, true},
        ReportCase{"module_locked", RunStage::kModuleLocked, FlashOutcome::kSucceeded, 4,
                   kFailedLine, BoxKind::kError, kFailed, false, true},
        ReportCase{"no_run_lock", RunStage::kNoRunLock, FlashOutcome::kSucceeded, 4,
                   kFailedLine, BoxKind::kError, kFailed, false, true},
        ReportCase{"image_refused", RunStage::kSession, FlashOutcome::kImageRefused, 4, kFailedLine,
                   BoxKind::kError, kFailed, false, true},
        ReportCase{"not_reachable", RunStage::kSession, FlashOutcome::kCpmNotReachable, 3,
                   kNotConnected, BoxKind::kError, kNotConnected, true, false},
        ReportCase{"not_ready", RunStage::kSession, FlashOutcome::kCpmNotReady, 2, kNotInit,
                   BoxKind::kError, kNotInit, true, false},
        ReportCase{"written", RunStage::kSession, FlashOutcome::kSucceeded, 0,
                   "result : Firmware write successful", BoxKind::kInformation,
                   "Firmware write successful", false, true},
        ReportCase{"ident_not_read", RunStage::kSession, FlashOutcome::kIdentNotRead, 4,
                   kFailedLine, BoxKind::kError, kFailed, false, true},
        ReportCase{"declined", RunStage::kSession, FlashOutcome::kDeclined, 4, kFailedLine,
                   BoxKind::kError, kFailed, false, true},
        ReportCase{"block_refused", RunStage::kSession, FlashOutcome::kBlockRefused, 4, kFailedLine,
                   BoxKind::kError, kFailed, false, true},
        ReportCase{"module_busy", RunStage::kSession, FlashOutcome::kModuleBusy, 4, kFailedLine,
                   BoxKind::kError, kFailed, false, true},
        ReportCase{"link_lost", RunStage::kSession, FlashOutcome::kLinkLost, 4, kFailedLine,
                   BoxKind::kError, kFailed, false, true},
        ReportCase{"cancelled", RunStage::kSession, FlashOutcome::kCancelled, 130, kFailedLine,
                   BoxKind::kError, kFailed, false, true},
        ReportCase{"raised_error", RunStage::kSession, FlashOutcome::kUnexpectedError, 4,
                   kFailedLine, BoxKind::kError, kFailed, false, true}),
    CaseName());

// ---- The firmware file: decoded once, never read back ----

// Firmware files that give no image: nothing reaches the CPM, no working
// file is written, and the trace says why.
struct ConversionCase {
  const char* name;
  bool unattended;
  void (*prepare)(const fs::path& folder);
  const char* reason;
};

class RunConversion : public RunTest, public ::testing::WithParamInterface<ConversionCase> {
 protected:
  // The folder's files and their contents.
  std::map<std::string, std::string> FolderFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      files[entry.path().filename().string()] = ReadText(entry.path());
    }
    return files;
  }
};

TEST_P(RunConversion, FailsWithoutSendingAnything) {
  const ConversionCase& c = GetParam();
  job_.unattended = c.unattended;
  c.prepare(dir_.path());
  const auto files_before = FolderFiles();
  std::vector<std::string> trace;
  RunOutcome outcome;
  {
    ScopedTraceCapture capture([&trace](std::string_view line) { trace.emplace_back(line); });
    outcome = Run();
  }
  const std::string path = (dir_.path() / "fw.zpk").string();
  ASSERT_GE(trace.size(), 1u);
  EXPECT_EQ(trace[0], "{QXR} [ERR] FlashModule " + path + " : " + c.reason);
  // No working file is written, and a leftover one is left as it was.
  EXPECT_EQ(FolderFiles(), files_before);
  EXPECT_TRUE(simulator_.requests().empty());
  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_EQ(outcome.result.stage, RunStage::kFileNotDecoded);
  EXPECT_EQ(Block().back(), "result : Firmware write failed");
  EXPECT_EQ(Block().size(), 5u);
  EXPECT_EQ(Added("reason"), c.reason);
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_EQ(front_.max, -1);  // the progress bar is left alone
  if (c.unattended) {
    EXPECT_TRUE(front_.boxes.empty());
  } else {
    ASSERT_EQ(front_.boxes.size(), 1u);
    EXPECT_EQ(front_.boxes[0].kind, BoxKind::kError);
    EXPECT_EQ(front_.boxes[0].text, std::string("Firmware write failed\n\n") + c.reason);
  }
}

void BadHeaderLength(const fs::path& folder) {
  WriteBytes(folder / "fw.zpk",
             MakeZpk(0x0400, "IO16-FW", "V1.02", 0, ImageToIntelHex(PatternImage(64, 1)), 0x41));
}
// An earlier run's image is there, but this file has a format that makes none.
void UnknownFormatWithLeftoverImage(const fs::path& folder) {
  WriteBytes(folder / "firmware.bin", PatternImage(400, 2));
  WriteBytes(folder / "fw.zpk",
             MakeZpk(0x0600, "IO16-FW", "V1.02", 0, ImageToIntelHex(PatternImage(64, 1))));
}
// A HEX record past the image's last address, on the payload's fourth line.
void RecordBeyondImage(const fs::path& folder) {
  WriteBytes(folder / "fw.zpk",
             MakeZpk(0x0400, "IO16-FW", "V1.02", 0,
                     ImageToIntelHex(PatternImage(32, 1), "\n") + ":01FFFF000001\n"));
}

// A text file packed as HEX: lines without the start code. Once read as an
// empty image, it was written as zero blocks, the closing write and
// "Firmware write successful".
void TextPackedAsHex(const fs::path& folder) {
  WriteBytes(folder / "fw.zpk", MakeZpk(0x0400, "IO16-FW", "V1.02", 0, "some notes\nno record\n"));
}
// A ready image of 65,537 bytes: its last block would reach 0x80010000.
void OversizedReadyImage(const fs::path& folder) {
  WriteBytes(folder / "fw.zpk",
             MakeZpk(0x0500, "IO16-FW", "V1.02", 0, std::string(65537 - 64, 'x')));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RunConversion,
    ::testing::Values(
        ConversionCase{"text_packed_as_hex", true, TextPackedAsHex,
                       "HEX line 1: no start code ':' at the beginning of the line (and 1 more fault: 'zentor-tool zpk check FILE' lists them)"},
        ConversionCase{"oversized_ready_image", true, OversizedReadyImage,
                       "image of 65537 bytes is larger than a module's 65536"},
        ConversionCase{"bad_header_length", false, BadHeaderLength, "header length 65, not 64"},
        ConversionCase{"bad_header_length_unattended", true, BadHeaderLength,
                       "header length 65, not 64"},
        ConversionCase{"unknown_format_leftover_image", false, UnknownFormatWithLeftoverImage,
                       "unknown format word 0x0600 (neither 0x0400 nor 0x0500)"},
        ConversionCase{"record_beyond_image", true, RecordBeyondImage,
                       "HEX line 4: record reaches past address 0xFFFE"}),
    CaseName());

TEST_F(RunTest, LeavesThePayloadAndTheImageBesideTheFile) {
  const Bytes image = WriteFirmware("fw.zpk", 450);
  EXPECT_EQ(Run().exit_code, 0);
  EXPECT_EQ(ReadText(dir_.path() / "firmware.hex"), ImageToIntelHex(image, "\n"));
  EXPECT_EQ(ReadText(dir_.path() / "firmware.bin"), std::string(image.begin(), image.end()));
}

// A working file that cannot be written costs only that file: the run goes on
// with the image it holds and the trace says what was not written.
TEST_F(RunTest, WorkingFileThatCannotBeWrittenIsATraceLineNotAFailure) {
  fs::create_directory(dir_.path() / "firmware.bin");
  const Bytes image = WriteFirmware("fw.zpk", 450);
  std::vector<std::string> trace;
  RunOutcome outcome;
  {
    ScopedTraceCapture capture([&trace](std::string_view line) { trace.emplace_back(line); });
    outcome = Run();
  }
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(Block().back(), "result : Firmware write successful");
  EXPECT_TRUE(ModuleHolds(image));
  const std::string prefix =
      "{QXR} [ERR] FlashModule " + (dir_.path() / "firmware.bin").string() + " not written : ";
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
            1);
  EXPECT_EQ(ReadText(dir_.path() / "firmware.hex"), ImageToIntelHex(image, "\n"));
}

// Working files appear only once the CPM was read, as they always did.
TEST_F(RunTest, NoWorkingFilesWhenTheCpmIsNotReachable) {
  WriteFirmware("fw.zpk", 450);
  sim::FaultRule rule;
  rule.kind = sim::FaultKind::kDropRequest;
  simulator_.SetFaults({rule});
  EXPECT_EQ(Run().exit_code, 3);
  EXPECT_FALSE(fs::exists(dir_.path() / "firmware.hex"));
  EXPECT_FALSE(fs::exists(dir_.path() / "firmware.bin"));
}

// Chosen firmware files under a working file's name are flashed and kept.
struct ChosenNameCase {
  const char* name;
  const char* file_name;
  uint16_t format;
};

class RunChosenName : public RunTest, public ::testing::WithParamInterface<ChosenNameCase> {};

TEST_P(RunChosenName, FileIsUnchangedAfterTheFlash) {
  const ChosenNameCase& c = GetParam();
  const Bytes image = PatternImage(300, 5);
  const Bytes zpk =
      c.format == 0x0500
          ? MakeZpk(c.format, "IO16-FW", "V1.02", 0, std::string(image.begin(), image.end()))
          : MakeZpk(c.format, "IO16-FW", "V1.02", 0, ImageToIntelHex(image));
  WriteBytes(dir_.path() / c.file_name, zpk);
  job_.file_text = c.file_name;
  module_.config().ident_after = "IO16-FW V1.02";
  EXPECT_EQ(Run().exit_code, 0);
  const std::string kept = ReadText(dir_.path() / c.file_name);
  EXPECT_EQ(Bytes(kept.begin(), kept.end()), zpk);
  EXPECT_TRUE(ModuleHolds(c.format == 0x0500 ? zpk : image));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RunChosenName,
    ::testing::Values(ChosenNameCase{"ready_image_named_firmware_bin", "firmware.bin", 0x0500},
                      ChosenNameCase{"hex_named_firmware_hex", "firmware.hex", 0x0400},
                      ChosenNameCase{"hex_named_firmware_bin", "firmware.bin", 0x0400}),
    CaseName());

// ---- Why a run ended, said in its log ----

// Every way a run that reached the CPM can end, with the reason its log block
// (and the box, and the unattended run's last line) carries.
struct ReasonCase {
  const char* name;
  void (*prepare)(sim::SimModuleConfig& module, sim::CpmSimulator& cpm);
  int code;
  std::string reason;
};

class RunReasons : public RunTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(RunReasons, LogTheirOwnReason) {
  const ReasonCase& c = GetParam();
  WriteFirmware("fw.zpk", 450);
  job_.unattended = true;
  c.prepare(module_.config(), simulator_);
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, c.code);
  EXPECT_EQ(Added("reason"), c.reason);
  EXPECT_EQ(outcome.report.reason, c.reason);
  EXPECT_EQ(RunSummaryLine(outcome.report),
            outcome.report.result_text + " (127.0.0.1:61682 rack 0 pos 0): " + c.reason);
}

sim::FaultRule DropService(int service) {
  sim::FaultRule rule;
  rule.kind = sim::FaultKind::kDropRequest;
  rule.service = service;
  return rule;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RunReasons,
    ::testing::Values(
        ReasonCase{"block_refused",
                   [](sim::SimModuleConfig& m, sim::CpmSimulator&) { m.nak_on_block = 3; }, 4,
                   "module 0:0 refused block 3 of 3 (answer 0x15)" + kPartly},
        ReasonCase{
            "busy_during_the_blocks",
            [](sim::SimModuleConfig& m, sim::CpmSimulator&) { m.busy_forever_blocks = true; }, 4,
            "module 0:0 busy after 50 status reads (block 1 of 3)" + kPartly},
        ReasonCase{
            "busy_after_the_closing_write",
            [](sim::SimModuleConfig& m, sim::CpmSimulator&) { m.busy_forever_after_close = true; },
            4, "module 0:0 busy after 10 status reads (after the closing write)" + kUnclosed},
        ReasonCase{"closing_write_refused",
                   [](sim::SimModuleConfig& m, sim::CpmSimulator&) { m.nak_on_close = true; }, 4,
                   "module 0:0 refused the closing write (answer 0x15)" + kUnclosed},
        ReasonCase{"status_unreadable",
                   [](sim::SimModuleConfig& m, sim::CpmSimulator&) { m.status_answer_length = 2; },
                   4, "module 0:0 sent a status answer of 2 bytes (block 1 of 3)" + kPartly},
        ReasonCase{"identification_short",
                   [](sim::SimModuleConfig& m, sim::CpmSimulator&) { m.ident_answer_length = 20; },
                   4, "module 0:0 identification not read (answer of 20 bytes)"},
        // The CPM answers for a module that says nothing: an answer without data.
        ReasonCase{"module_falls_silent",
                   [](sim::SimModuleConfig& m, sim::CpmSimulator&) { m.silent_after_messages = 4; },
                   4, "module 0:0 refused block 2 of 3 (no answer)" + kPartly},
        // Prepare, read, block 1 and its status read get through; block 2 is lost.
        ReasonCase{"tunnel_lost",
                   [](sim::SimModuleConfig&, sim::CpmSimulator& cpm) {
                     sim::FaultRule rule = DropService(kServiceTunnel);
                     rule.first = 5;
                     cpm.SetFaults({rule});
                   },
                   4, "link to the CPM lost (block 2 of 3): no valid answer came in time" + kPartly},
        ReasonCase{"cpm_silent",
                   [](sim::SimModuleConfig&, sim::CpmSimulator& cpm) {
                     cpm.SetFaults({DropService(sim::kFdlStatusService)});
                   },
                   3, kSilent},
        ReasonCase{"cpm_not_ready",
                   [](sim::SimModuleConfig&, sim::CpmSimulator& cpm) {
                     cpm.SetFaults({DropService(kServiceReadMemory)});
                   },
                   2,
                   "CPM not ready: its identification and parameter blocks were not read (no "
                   "valid answer came in time)"}),
    CaseName());

// A slot the CPM reports empty: the run says there is no module there (not
// "no answer", as the CPM did answer), in the box, the log and the summary
// line, in both modes, and writes nothing.
TEST_F(RunTest, EmptySlotIsNoModuleAtThatSlot) {
  WriteFirmware("fw.zpk", 450);
  job_.position = 7;
  const std::string reason = "no module at 0:7 (the CPM reports the slot empty)";
  for (const bool unattended : {false, true}) {
    SCOPED_TRACE(unattended ? "unattended" : "with the window");
    job_.unattended = unattended;
    log_.lines.clear();
    front_.boxes.clear();
    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.exit_code, 4);
    EXPECT_EQ(Added("reason"), reason);
    EXPECT_EQ(RunSummaryLine(outcome.report),
              "Firmware write failed (127.0.0.1:61682 rack 0 pos 7): " + reason);
    if (unattended) {
      EXPECT_TRUE(front_.boxes.empty());
    } else {
      ASSERT_EQ(front_.boxes.size(), 1u);
      EXPECT_EQ(front_.boxes[0].text, "Firmware write failed\n\n" + reason);
    }
    EXPECT_EQ(module_.messages_received(), 0u);
  }
}

// A value a user or a module wrote with control characters in it (here a file
// name with line ends, and a module's identification) is one line in the
// log: a newline in the file name once wrote a forged "result : Firmware
// write successful" into the log of a failed run.
TEST_F(RunTest, ControlCharactersInValuesAreEscapedInTheLog) {
#ifdef _WIN32
  // A Windows file name cannot hold a line end; the module's text still can.
  const std::string name = "fw.zpk";
#else
  const std::string name = "fw\nresult : Firmware write successful\n.zpk";
#endif
  WriteFirmware(name, 450);
  job_.file_text = name;
  module_.config().ident_text = "IO16\r\x1b[2J";
  module_.config().nak_on_block = 1;
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, 4);
  for (const std::string& line : log_.lines) {
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20;
    })) << line;
  }
  EXPECT_EQ(std::count_if(log_.lines.begin(), log_.lines.end(),
                          [](const std::string& line) { return line.rfind("result : ", 0) == 0; }),
            1);
  EXPECT_EQ(Block().back(), "result : Firmware write failed");
#ifndef _WIN32
  EXPECT_EQ(log_.lines[3],
            (dir_.path() / "fw\\x0Aresult : Firmware write successful\\x0A.zpk").string());
#endif
  EXPECT_EQ(log_.lines[4], "module : IO16\\x0D\\x1B[2J ");
  EXPECT_EQ(LogSafeText("a\tb\x7f"), "a\\x09b\\x7F");
}

// An address that is no address of one host never reaches a socket: "abc"
// went through inet_addr and became the broadcast address.
TEST_F(RunTest, AddressOfNoSingleHostSendsNothing) {
  WriteFirmware("fw.zpk", 450);
  struct Case {
    const char* address;
    const char* reason;
  };
  for (const Case& c :
       {Case{"abc", "CPM not reachable: abc: not an IPv4 address (a.b.c.d)"},
        Case{"255.255.255.255",
             "CPM not reachable: 255.255.255.255: the broadcast address, not a CPM"},
        Case{"224.0.0.9", "CPM not reachable: 224.0.0.9: a multicast address, not a CPM"}}) {
    log_.lines.clear();
    front_.boxes.clear();
    job_.address = CpmAddressEntry::Read(c.address, 0);
    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.exit_code, 3) << c.address;
    EXPECT_EQ(Added("reason"), c.reason);
    ASSERT_EQ(front_.boxes.size(), 1u);
    EXPECT_EQ(front_.boxes[0].text, std::string(kNotConnected) + "\n\n" + c.reason);
  }
  EXPECT_TRUE(simulator_.requests().empty());
}

// The port the window's box would give, when it is no port: the address
// check's box and why; nothing sent.
TEST_F(RunTest, PortThatIsNoPortSendsNothing) {
  WriteFirmware("fw.zpk", 450);
  job_.port_problem = "port \"70000\": not a port number from 1 to 65535";
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(Added("reason"),
            "CPM not reachable: port \"70000\": not a port number from 1 to 65535");
  EXPECT_TRUE(simulator_.requests().empty());
}

// ---- Interruption ----

// Stopped between two exchanges: no block after it, no closing write, the
// control word that ends every session still goes; the log says so; 130.
TEST_F(RunTest, InterruptStopsBetweenExchangesWithoutTheClosingWrite) {
  WriteFirmware("fw.zpk", 2000);
  front_.cancel_when = [this] { return module_.blocks_written() >= 2; };
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, 130);
  EXPECT_EQ(outcome.result.flash.outcome, FlashOutcome::kCancelled);
  EXPECT_EQ(Block().back(), "result : Firmware write failed");
  EXPECT_EQ(Added("reason"), "interrupted" + kPartly);
  EXPECT_EQ(module_.blocks_written(), 2u);
  EXPECT_EQ(module_.closing_writes(), 0u);
  EXPECT_EQ(simulator_.control_words(), (std::vector<uint16_t>{0x0041, 0x0041}));
}

// Stopped while the link repeats a request the module does not answer: the
// link sends no further attempt, so the run ends at once, not after four
// seconds of repeats.
TEST_F(RunTest, InterruptStopsTheRepeatsOfAnExchange) {
  WriteFirmware("fw.zpk", 450);
  job_.unattended = true;
  // The prepare and the read get through; the first write block is lost.
  sim::FaultRule rule = DropService(kServiceTunnel);
  rule.first = 3;
  simulator_.SetFaults({rule});
  const auto tunnel_requests = [this] {
    return std::count_if(simulator_.requests().begin(), simulator_.requests().end(),
                         [](const sim::ReceivedRequest& r) { return r.service == kServiceTunnel; });
  };
  front_.cancel_when = [&] { return tunnel_requests() >= 3; };
  const uint32_t start = clock_.TickCount();
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, 130);
  EXPECT_EQ(Added("reason"), "interrupted");
  EXPECT_EQ(tunnel_requests(), 3) << "the unanswered write block was not repeated";
  EXPECT_EQ(module_.closing_writes(), 0u);
  EXPECT_LT(clock_.TickCount() - start, 2000u) << "one answer wait, not four";
}

// A request sent again shows in the progress as it goes out, counted across
// every attempt the request can have (the link's four, times the rounds of
// the status request at the opening, of the CPM's identification and of the
// module's identification read); the share never goes back, the time left
// never rises and is 0:00 at the end.
struct RepeatCase {
  const char* name;
  std::vector<sim::FaultRule> faults;
  std::optional<uint32_t> silent_after_messages;
  int code;
  std::string text;  // what the progress said while repeating
  uint32_t from;     // the attempts told, from to `to`, of `of`
  uint32_t to;
  uint32_t of;
};

class RunRepeats : public RunTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RunRepeats, AreCountedInTheProgress) {
  const RepeatCase& c = GetParam();
  WriteFirmware("fw.zpk", 450);
  job_.unattended = true;
  module_.config().silent_after_messages = c.silent_after_messages;
  simulator_.SetFaults(c.faults);
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, c.code);

  std::vector<std::string> expected;
  for (uint32_t attempt = c.from; attempt <= c.to; ++attempt) {
    expected.push_back(c.text + " (no answer: try " + std::to_string(attempt) + " of " +
                       std::to_string(c.of) + ")");
  }
  std::vector<std::string> repeats;
  uint32_t repeat_count = 0;
  int percent = 0;
  uint32_t left = UINT32_MAX;
  for (const ProgressView& view : front_.views) {
    if (view.repeats != repeat_count) {
      EXPECT_EQ(view.repeats, repeat_count + 1) << view.text << ": each repeat is told";
      repeat_count = view.repeats;
      repeats.push_back(view.text);
    }
    EXPECT_GE(view.percent, percent) << view.text;
    EXPECT_LE(view.left_ms, left) << view.text;
    percent = view.percent;
    left = view.left_ms;
  }
  EXPECT_EQ(repeats, expected);
  ASSERT_FALSE(front_.views.empty());
  EXPECT_TRUE(front_.views.back().done);
  EXPECT_EQ(front_.views.back().left_ms, 0u);
  EXPECT_EQ(front_.views.back().percent == 100, c.code == 0);
}

sim::FaultRule DropOnce(int service, uint32_t nth) {
  sim::FaultRule rule = DropService(service);
  rule.first = nth;
  rule.count = 1;
  return rule;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RunRepeats,
    ::testing::Values(
        RepeatCase{"cpm_silent", {DropService(sim::kFdlStatusService)}, {}, 3,
                   "connecting to 127.0.0.1:61682", 2, 12, 12},
        RepeatCase{"cpm_without_identification", {DropService(kServiceIdent)}, {}, 2,
                   "connecting to 127.0.0.1:61682", 2, 12, 12},
        // The prepare and the read get through; the first block's answer is lost once.
        RepeatCase{"block_lost_once", {DropOnce(kServiceTunnel, 3)}, {}, 0,
                   "writing block 1 of 3", 2, 2, 4},
        // The CPM answers for a module that says nothing to its identification
        // read: the read goes out once more.
        RepeatCase{"module_silent", {}, 1, 4, "reading the module 0:0", 2, 2, 8}),
    CaseName());

// An interruption 1 s into the 5 s wait after the closing write ends that
// wait there (it used to be waited out, so a second Ctrl-C in it killed the
// program): no status poll follows, the CPM is put back, the log has the
// result and why, 130.
TEST_F(RunTest, InterruptEndsTheWaitAfterTheClosingWriteAtOnce) {
  WriteFirmware("fw.zpk", 450);
  job_.unattended = true;
  int interrupts = 0;
  front_.cancel_when = [&interrupts] { return interrupts > 0; };
  clock_.on_sleep_begins = [&](std::chrono::milliseconds duration) {
    if (duration == std::chrono::milliseconds(kClosingFirstWaitMs) && interrupts == 0) {
      clock_.At(clock_.TickCount() + 1000, [&interrupts] { ++interrupts; });
    }
  };
  const RunOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, 130);
  EXPECT_EQ(Block().back(), "result : Firmware write failed");
  EXPECT_EQ(Added("reason"), "interrupted" + kUnclosed);
  EXPECT_EQ(module_.closing_writes(), 1u);
  EXPECT_EQ(clock_.sleeps.back(), std::chrono::milliseconds(1000)) << "cut at the interruption";
  EXPECT_EQ(std::count(clock_.sleeps.begin(), clock_.sleeps.end(),
                       std::chrono::milliseconds(kClosingFirstWaitMs)),
            0);
  EXPECT_EQ(simulator_.control_words(), (std::vector<uint16_t>{0x0041, 0x0041}));
  // The progress counted the second that passed and stops there.
  ASSERT_FALSE(front_.views.empty());
  const ProgressView& last = front_.views.back();
  EXPECT_TRUE(last.done);
  EXPECT_EQ(last.text, "waiting for the module to restart (1 s of 5)");
  EXPECT_LT(last.percent, 100);
  EXPECT_EQ(last.left_ms, 0u);
}

// ---- One run per module ----

class FakeLocks final : public RunLocks {
 public:
  struct Hold final : RunLockHold {
    explicit Hold(bool& held) : held_(held) { held_ = true; }
    ~Hold() override { held_ = false; }
    bool& held_;
  };
  RunLockResult TryAcquire(const std::string& name) override {
    names.push_back(name);
    if (outcome != RunLockOutcome::kHeld) return {outcome, nullptr, "why"};
    return {RunLockOutcome::kHeld, std::make_unique<Hold>(held), name};
  }
  RunLockOutcome outcome = RunLockOutcome::kHeld;
  bool held = false;
  std::vector<std::string> names;
};

TEST_F(RunTest, LockOfTheModuleIsHeldForTheRunAndABusyOneRefuses) {
  const Bytes image = WriteFirmware("fw.zpk", 450);
  FakeLocks locks;
  bool held_while_writing = true;
  simulator_.on_request = [&](const sim::ReceivedRequest&) {
    held_while_writing = held_while_writing && locks.held;
  };
  job_.rack = 0;
  job_.position = 0;
  EXPECT_EQ(Run(&locks).exit_code, 0);
  EXPECT_TRUE(held_while_writing);
  EXPECT_FALSE(locks.held) << "released when the run ended";
  EXPECT_EQ(locks.names, std::vector<std::string>{"E_127.0.0.1_61682_slot0"});

  simulator_.on_request = nullptr;
  const size_t requests = simulator_.requests().size();
  locks.outcome = RunLockOutcome::kBusy;
  const RunOutcome refused = Run(&locks);
  EXPECT_EQ(refused.exit_code, 4);
  EXPECT_EQ(Added("reason"), "another run is writing this module");
  EXPECT_EQ(simulator_.requests().size(), requests) << "nothing sent";

  // No lock to be had at all: nothing is written either, and the reason
  // passes on what the platform said of its folder. It used to write.
  locks.outcome = RunLockOutcome::kUnavailable;
  const RunOutcome unlocked = Run(&locks);
  EXPECT_EQ(unlocked.exit_code, 4);
  EXPECT_EQ(Added("reason"), "the module's run lock cannot be taken: why");
  EXPECT_EQ(simulator_.requests().size(), requests) << "nothing sent";
}

// "Read module": the CPM's and the module's identification in a box, and
// nothing sent that writes: no control word, no block, no closing write, no
// log line. Each way it can end has its code, box and kept line.
struct ReadCase {
  const char* name;
  uint8_t position;
  const char* port_problem;  // "" for none
  int silent_service;        // -1: the CPM answers everything
  RunLockOutcome lock;
  bool cancel;
  int code;
  BoxKind box;
  const char* box_text;
  const char* result_text;
  bool sends;
};

class ReadRuns : public RunTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRuns, ShowWhatWasReadAndWriteNothing) {
  const ReadCase& c = GetParam();
  job_.position = c.position;
  job_.port_problem = c.port_problem;
  if (c.silent_service >= 0) {
    sim::FaultRule rule;
    rule.kind = sim::FaultKind::kDropRequest;
    rule.service = c.silent_service;
    simulator_.SetFaults({rule});
  }
  if (c.cancel) front_.cancel_when = [] { return true; };
  FakeLocks locks;
  locks.outcome = c.lock;
  bool held_while_reading = true;
  simulator_.on_request = [&](const sim::ReceivedRequest&) {
    held_while_reading = held_while_reading && locks.held;
  };
  const RunContext context{log_, clock_, links_, Folders(), [] { return std::string(kNow); },
                           &locks};
  const ReadRunOutcome outcome = RunReadModule(job_, front_, context);

  EXPECT_EQ(outcome.exit_code, c.code);
  ASSERT_EQ(front_.boxes.size(), 1u);
  EXPECT_EQ(front_.boxes[0].kind, c.box);
  EXPECT_EQ(front_.boxes[0].text, c.box_text);
  EXPECT_EQ(front_.boxes[0].caption, kCaption);
  EXPECT_EQ(outcome.result_text, c.result_text);
  EXPECT_EQ(!simulator_.requests().empty(), c.sends);
  if (c.lock == RunLockOutcome::kHeld) {
    EXPECT_TRUE(held_while_reading);
  }
  EXPECT_FALSE(locks.held) << "released when the reading ended";
  for (const auto& request : simulator_.requests()) {
    EXPECT_NE(request.service, 0x09) << "no control word";
  }
  if (c.code == 0) {
    EXPECT_EQ(module_.messages_received(), 2u) << "the prepare and the read";
  }
  // The address joins the history once its CPM answered.
  EXPECT_EQ(front_.reached, c.sends && c.code != 3 ? std::vector<std::string>{"127.0.0.1"}
                                                   : std::vector<std::string>{});
  EXPECT_FALSE(module_.closing_write_received());
  EXPECT_TRUE(log_.lines.empty());
  // The phases shown: connecting first, and a last view that says it ended.
  ASSERT_GE(front_.views.size(), 2u);
  EXPECT_EQ(front_.views.front().text, "connecting to 127.0.0.1:61682");
  EXPECT_TRUE(front_.views.back().done);
  EXPECT_EQ(front_.views.back().percent == 100, c.code == 0);
  // Each request sent again is told, with the last one's count.
  const std::map<std::string, std::pair<uint32_t, std::string>> repeats = {
      {"cpm_silent", {11, "connecting to 127.0.0.1:61682 (no answer: try 12 of 12)"}},
      // A reading names the module once the link is open, the CPM's blocks included.
      {"cpm_not_ready", {11, "reading the module 0:0 (no answer: try 12 of 12)"}},
      {"empty_slot", {1, "reading the module 0:5 (no answer: try 2 of 8)"}},
  };
  const auto expected = repeats.find(c.name);
  std::string last_repeat;
  uint32_t told = 0;
  for (const ProgressView& view : front_.views) {
    if (view.repeats == told) continue;
    EXPECT_EQ(view.repeats, told + 1) << view.text;
    told = view.repeats;
    last_repeat = view.text;
  }
  EXPECT_EQ(told, expected == repeats.end() ? 0u : expected->second.first);
  EXPECT_EQ(last_repeat, expected == repeats.end() ? "" : expected->second.second);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadRuns,
    ::testing::Values(
        ReadCase{"module_read", 0, "", -1, RunLockOutcome::kHeld, false, 0, BoxKind::kInformation,
                 "CPM 127.0.0.1:61682: CPU type B\nModule 0:0: ZSIM-IO16 V1.00\n\nNothing was "
                 "written.",
                 "Module 0:0: ZSIM-IO16 V1.00", true},
        ReadCase{"empty_slot", 5, "", -1, RunLockOutcome::kHeld, false, 6, BoxKind::kError,
                 "Module identification not read.\n\nno module at 0:5 (the CPM reports the slot "
                 "empty)",
                 "Module identification not read.: no module at 0:5 (the CPM reports the slot "
                 "empty)",
                 true},
        ReadCase{"cpm_silent", 0, "", 0xFF, RunLockOutcome::kHeld, false, 3, BoxKind::kError,
                 "PLC not connected. Check IP adress.\n\nnothing answers at 127.0.0.1:61682 (no "
                 "valid answer came in time): check the address, the port and that the CPM is on",
                 "PLC not connected. Check IP adress.: nothing answers at 127.0.0.1:61682 (no "
                 "valid answer came in time): check the address, the port and that the CPM is on",
                 true},
        ReadCase{"cpm_not_ready", 0, "", 0x01, RunLockOutcome::kHeld, false, 2, BoxKind::kError,
                 "PLC connected, but not init. Close all connections with PLC.\n\nCPM not "
                 "ready: its identification and parameter blocks were not read (no valid answer "
                 "came in time)",
                 "PLC connected, but not init. Close all connections with PLC.: CPM not ready: "
                 "its identification and parameter blocks were not read (no valid answer came "
                 "in time)",
                 true},
        ReadCase{"port_is_no_port", 0, "port \"x\": not a port from 1 to 65535", -1,
                 RunLockOutcome::kHeld, false, 3, BoxKind::kError,
                 "PLC not connected. Check IP adress.\n\nCPM not reachable: port \"x\": not "
                 "a port from 1 to 65535",
                 "PLC not connected. Check IP adress.: CPM not reachable: port \"x\": not a "
                 "port from 1 to 65535",
                 false},
        // A read writes nothing, so it goes on where no lock can be had.
        ReadCase{"no_lock_to_be_had", 0, "", -1, RunLockOutcome::kUnavailable, false, 0,
                 BoxKind::kInformation,
                 "CPM 127.0.0.1:61682: CPU type B\nModule 0:0: ZSIM-IO16 V1.00\n\nNothing was "
                 "written.",
                 "Module 0:0: ZSIM-IO16 V1.00", true},
        ReadCase{"module_being_written", 0, "", -1, RunLockOutcome::kBusy, false, 4,
                 BoxKind::kError,
                 "Module identification not read.\n\nanother run is writing this module",
                 "Module identification not read.: another run is writing this module", false},
        ReadCase{"interrupted", 0, "", -1, RunLockOutcome::kHeld, true, 130, BoxKind::kError,
                 "Module identification not read.\n\ninterrupted",
                 "Module identification not read.: interrupted", false}),
    CaseName());

TEST(RunLockNameTest, OneNamePerCpmAndSlot) {
  const auto address = [](const char* text, uint16_t port) {
    return CpmAddressEntry::Read(text, port);
  };
  const CpmAddressEntry loopback = address("127.0.0.1", 0);
  EXPECT_EQ(RunLockName("E", loopback, "0", 0, 3), "E_127.0.0.1_61682_slot3");
  EXPECT_EQ(RunLockName("e", address("127.0.0.1", 61682), "0", 0, 3), "E_127.0.0.1_61682_slot3");
  EXPECT_EQ(RunLockName("E", address("198.51.100.2", 4000), "0", 4, 16),
            "E_198.51.100.2_4000_slot80");
  EXPECT_EQ(RunLockName("com1", {}, "5", 1, 2), "COM1_s5_slot18");
  EXPECT_EQ(RunLockName("E", address("../x y", 1), "0", 0, 0), "E_.._x_y_1_slot0");
  // Position 16 of a rack is position 0 of the next: one module, one lock.
  for (uint8_t rack = 0; rack < 4; ++rack) {
    EXPECT_EQ(RunLockName("E", loopback, "0", rack, 16),
              RunLockName("E", loopback, "0", static_cast<uint8_t>(rack + 1), 0));
    EXPECT_EQ(RunLockName("COM1", {}, "5", rack, 16),
              RunLockName("COM1", {}, "5", static_cast<uint8_t>(rack + 1), 0));
  }
  EXPECT_NE(RunLockName("E", loopback, "0", 0, 15), RunLockName("E", loopback, "0", 1, 0));
}

// ---- The job and the values it is built from ----

struct StartCase {
  const char* name;
  const char* ini;
  std::vector<std::string> arguments;
  bool unattended;
  int helps;
  const char* file;
  const char* address;
  int32_t rack;
  int32_t position;
  uint16_t port;
  const char* port_problem = "";
};

class StartValuesTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartValuesTest, SettingsThenCommandLine) {
  const StartCase& c = GetParam();
  testing::TempDir dir("start_values");
  const std::string program = dir.File("zentor");
  if (*c.ini != '\0') WriteText(dir.File("zentor.ini"), c.ini);
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  int helps = 0;
  const StartValues start =
      ReadStartValues(dir.File("zentor.ini"), arguments, [&helps] { ++helps; });
  EXPECT_EQ(start.unattended, c.unattended);
  EXPECT_EQ(helps, c.helps);
  const FlashJob job = MakeFlashJob(start.values, start.unattended, kCaption);
  EXPECT_EQ(job.file_text, c.file);
  EXPECT_EQ(job.address.text, c.address);
  EXPECT_EQ(job.rack, c.rack);
  EXPECT_EQ(job.position, c.position);
  EXPECT_EQ(job.address.port, c.port);
  EXPECT_EQ(job.port_problem, c.port_problem);
  EXPECT_EQ(job.unattended, c.unattended);
  EXPECT_EQ(job.caption, kCaption);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartValuesTest,
    ::testing::Values(
        StartCase{"defaults", "", {}, false, 0, "", kFactoryDefaultIp, 0, 0, 61682},
        StartCase{"settings_file",
                  "[SETUP]\nLastRACK=3\nLastPOS=5\nLastFile=old.zpk\nLastIP=127.0.0.5\n"
                  "LastPort=4000\nUsePort=1\n",
                  {},
                  false,
                  0,
                  "old.zpk",
                  "127.0.0.5",
                  3,
                  5,
                  4000},
        StartCase{"command_line_over_the_file",
                  "[SETUP]\nLastRACK=3\nLastPOS=5\nLastFile=old.zpk\n",
                  {"/ZPK", "new.zpk", "/IP", "127.0.0.9", "/RACK", "9", "/POS", "-2", "/AUTOMAT"},
                  true,
                  0,
                  "new.zpk",
                  "127.0.0.9",
                  4,
                  0,
                  61682},
        StartCase{"port_switch_checks_use_port",
                  "[SETUP]\nLastPort=1\n",
                  {"/PORT", "4001", "/POS", "17"},
                  false,
                  0,
                  "",
                  kFactoryDefaultIp,
                  0,
                  16,
                  4001},
        StartCase{"help_boxes_in_order",
                  "",
                  {"/?", "help", "/HELP", "-h"},
                  false,
                  3,
                  "",
                  kFactoryDefaultIp,
                  0,
                  0,
                  61682},
        // A port that is no port is never cut to 16 bits (70000 once went to
        // 4464) nor replaced by the default: the job says why, sends nothing.
        StartCase{"port_above_65535",
                  "[SETUP]\nLastPort=70000\nUsePort=1\n",
                  {},
                  false,
                  0,
                  "",
                  kFactoryDefaultIp,
                  0,
                  0,
                  0,
                  "port \"70000\": not a port number from 1 to 65535"},
        StartCase{"port_of_letters",
                  "[SETUP]\nLastPort=abc\nUsePort=1\n",
                  {},
                  false,
                  0,
                  "",
                  kFactoryDefaultIp,
                  0,
                  0,
                  0,
                  "port \"abc\": not a port number from 1 to 65535"},
        StartCase{"port_text_unused",
                  "[SETUP]\nLastPort=abc\nUsePort=0\n",
                  {},
                  false,
                  0,
                  "",
                  kFactoryDefaultIp,
                  0,
                  0,
                  61682}),
    CaseName());

// An unattended run takes only values it can use as given: anything else is
// refused before anything is sent (the window holds its spin boxes' values
// within range instead).
struct RefusedCase {
  const char* name;
  const char* ini;
  std::vector<std::string> arguments;  // before "/AUTOMAT"
  const char* refused;                 // "" for none; "{ini}" stands for the settings file
};

class UnattendedValues : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UnattendedValues, AreWholeNumbersInRangeAndOneHost) {
  const RefusedCase& c = GetParam();
  testing::TempDir dir("unattended_values");
  const std::string program = dir.File("zentor");
  if (*c.ini != '\0') WriteText(dir.File("zentor.ini"), c.ini);
  std::vector<std::string> arguments{program, "/ZPK", "fw.zpk"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  arguments.push_back("/AUTOMAT");
  const StartValues start = ReadStartValues(dir.File("zentor.ini"), arguments, [] {});
  ASSERT_TRUE(start.unattended);
  std::string refused = c.refused;
  if (const size_t at = refused.find("{ini}"); at != std::string::npos) {
    refused.replace(at, 5, dir.File("zentor.ini"));
  }
  EXPECT_EQ(RefusedUnattendedValue(start, MakeFlashJob(start.values, true, kCaption)).value_or(""),
            refused);
}

std::vector<std::string> Slot(const char* rack, const char* position) {
  return {"/IP", "127.0.0.1", "/RACK", rack, "/POS", position};
}
std::vector<std::string> WithPort(const char* port) {
  return {"/IP", "127.0.0.1", "/PORT", port, "/RACK", "0", "/POS", "0"};
}
std::vector<std::string> WithAddress(const char* address) {
  return {"/IP", address, "/RACK", "0", "/POS", "0"};
}
// Four counted switches without the one whose value the settings file gives.
std::vector<std::string> NoPosition() { return {"/IP", "127.0.0.1", "/RACK", "0", "/RACK", "0"}; }
std::vector<std::string> NoRack() { return {"/IP", "127.0.0.1", "/POS", "0", "/POS", "0"}; }
std::vector<std::string> NoAddress() { return {"/RACK", "0", "/POS", "0", "/POS", "0"}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, UnattendedValues,
    ::testing::Values(
        RefusedCase{"highest_values", "", Slot("4", "16"), ""},
        RefusedCase{"port_bounds", "", WithPort("1"), ""},
        RefusedCase{"port_65535", "", WithPort("65535"), ""},
        RefusedCase{"rack_9", "", Slot("9", "0"), "/RACK \"9\": not a rack number from 0 to 4"},
        RefusedCase{"rack_letters", "", Slot("x", "0"),
                    "/RACK \"x\": not a rack number from 0 to 4"},
        RefusedCase{"rack_empty", "", Slot("", "0"), "/RACK \"\": not a rack number from 0 to 4"},
        RefusedCase{"position_minus_1", "", Slot("0", "-1"),
                    "/POS \"-1\": not a position number from 0 to 16"},
        RefusedCase{"position_17", "", Slot("0", "17"),
                    "/POS \"17\": not a position number from 0 to 16"},
        RefusedCase{"position_with_blank", "", Slot("0", " 1"),
                    "/POS \" 1\": not a position number from 0 to 16"},
        RefusedCase{"port_70000", "", WithPort("70000"),
                    "/PORT \"70000\": not a port number from 1 to 65535"},
        RefusedCase{"port_0", "", WithPort("0"), "/PORT \"0\": not a port number from 1 to 65535"},
        RefusedCase{"port_letters", "", WithPort("abc"),
                    "/PORT \"abc\": not a port number from 1 to 65535"},
        RefusedCase{"rack_plus_1", "", Slot("+1", "0"),
                    "/RACK \"+1\": not a rack number from 0 to 4"},
        RefusedCase{"settings_port", "[SETUP]\nLastPort=99999\nUsePort=1\n", Slot("0", "0"),
                    "{ini}: LastPort \"99999\": not a port number from 1 to 65535"},
        // The settings file's rack and position used to be held within range:
        // LastPOS=99 wrote rack 1 position 0, a module nobody named.
        RefusedCase{"settings_position_99", "[SETUP]\nLastPOS=99\n", NoPosition(),
                    "{ini}: LastPOS \"99\": not a position number from 0 to 16"},
        RefusedCase{"settings_position_minus_5", "[SETUP]\nLastPOS=-5\n", NoPosition(),
                    "{ini}: LastPOS \"-5\": not a position number from 0 to 16"},
        RefusedCase{"settings_position_letters", "[SETUP]\nLastPOS=two\n", NoPosition(),
                    "{ini}: LastPOS \"two\": not a position number from 0 to 16"},
        RefusedCase{"settings_position_16", "[SETUP]\nLastPOS=16\n", NoPosition(), ""},
        RefusedCase{"settings_position_unused", "[SETUP]\nLastPOS=99\n", Slot("0", "0"), ""},
        RefusedCase{"settings_rack_plus_1", "[SETUP]\nLastRACK=+1\n", NoRack(),
                    "{ini}: LastRACK \"+1\": not a rack number from 0 to 4"},
        RefusedCase{"settings_rack_7", "[SETUP]\nLastRACK=7\n", NoRack(),
                    "{ini}: LastRACK \"7\": not a rack number from 0 to 4"},
        RefusedCase{"settings_rack_missing", "", NoRack(), ""},
        RefusedCase{"settings_address", "[SETUP]\nLastIP=127.0.0.1\n", NoAddress(), ""},
        RefusedCase{"settings_address_multicast", "[SETUP]\nLastIP=239.1.1.1\n", NoAddress(),
                    "{ini}: LastIP \"239.1.1.1\": a multicast address, not a CPM"},
        RefusedCase{"no_address_named", "[SETUP]\nLastRACK=1\n", NoAddress(),
                    "no /IP, and {ini} has no LastIP: no CPM address to write to"},
        RefusedCase{"address_letters", "", WithAddress("abc"),
                    "/IP \"abc\": not an IPv4 address (a.b.c.d)"},
        RefusedCase{"address_broadcast", "", WithAddress("255.255.255.255"),
                    "/IP \"255.255.255.255\": the broadcast address, not a CPM"},
        RefusedCase{"address_multicast", "", WithAddress("224.0.0.1"),
                    "/IP \"224.0.0.1\": a multicast address, not a CPM"},
        RefusedCase{"address_with_a_line_end", "", WithAddress("1.2.3.4\nresult : ok"),
                    "/IP \"1.2.3.4\\x0Aresult : ok\": not an IPv4 address (a.b.c.d)"}),
    CaseName());

TEST(AddressHistory, AnAddressJoinsOnceInTheOrderReached) {
  std::vector<std::string> history{"127.0.0.7"};
  EXPECT_TRUE(AddReachedAddress(history, "127.0.0.1"));
  EXPECT_FALSE(AddReachedAddress(history, "127.0.0.1"));
  EXPECT_FALSE(AddReachedAddress(history, "127.0.0.7"));
  EXPECT_TRUE(AddReachedAddress(history, "127.0.0.01"));
  EXPECT_EQ(history, (std::vector<std::string>{"127.0.0.7", "127.0.0.1", "127.0.0.01"}));
}

// Without a display the boxes' texts go to the standard streams: the help to
// the one, everything else to the other, and a question is answered No.
TEST(StreamBoxesTest, TextsToTheirStreams) {
  testing::TempStream out;
  testing::TempStream err;
  ASSERT_NE(out.get(), nullptr);
  ASSERT_NE(err.get(), nullptr);
  StreamBoxes boxes(out.get(), err.get());
  EXPECT_TRUE(boxes.Show({BoxKind::kHelp, "help text", kCaption}));
  EXPECT_TRUE(boxes.Show({BoxKind::kError, "File not exists.", kCaption}));
  EXPECT_FALSE(boxes.Show({BoxKind::kConfirmation, "Flash new version?", kCaption}));
  EXPECT_EQ(out.Text(), "help text\n");
  EXPECT_EQ(err.Text(), "File not exists.\nFlash new version?\n");
}

// Everything an unattended run prints on its error stream, read back.
class StreamCapture {
 public:
  std::FILE* get() const { return stream_.get(); }
  std::string Text() const { return stream_.Text(); }

 private:
  testing::TempStream stream_;
};

struct RecordingBoxes final : MessageBoxes {
  bool Show(const BoxRequest& request) override {
    shown.push_back(request);
    return true;
  }
  std::vector<BoxRequest> shown;
};

// The unattended run: help boxes first, then the run over the settings and
// the command line, no questions, and its last line on standard error.
TEST_F(RunTest, UnattendedRunFromTheCommandLine) {
  const Bytes image = WriteFirmware("fw.zpk", 250);
  WriteText(dir_.path() / "zentor.ini", "[SETUP]\nLastRACK=3\n");
  RecordingBoxes boxes;
  StreamCapture out;
  StreamCapture err;
  UnattendedIo io;
  io.boxes = &boxes;
  io.out = out.get();
  io.err = err.get();
  const std::string program = (dir_.path() / "zentor").string();
  const RunContext context{log_, clock_, links_, Folders(), [] { return std::string(kNow); }};
  const int code = RunUnattended(
      program, (dir_.path() / "zentor.ini").string(),
      {program, "/?", "/ZPK", "fw.zpk", "/IP", "127.0.0.1", "/RACK", "0", "/POS", "0", "/AUTOMAT"},
      io, context);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ModuleHolds(image));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, BoxKind::kHelp);
  EXPECT_EQ(boxes.shown[0].text, HelpText());
  EXPECT_EQ(boxes.shown[0].caption, "Zentor {ver. }");
  EXPECT_EQ(Block().back(), "result : Firmware write successful");
  EXPECT_EQ(out.Text(), "");
  // Not a terminal: one plain progress line per tenth, then the last line.
  const std::string said = err.Text();
  EXPECT_EQ(said.rfind("zentor: connecting to 127.0.0.1:61682    0 %", 0), 0u) << said;
  EXPECT_NE(said.find("zentor: done  100 %  time left 0:00\n"), std::string::npos) << said;
  const std::string last = "zentor: Firmware write successful (127.0.0.1:61682 rack 0 pos 0)\n";
  ASSERT_GE(said.size(), last.size());
  EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
}

// A module of another family than the file's, by the job's rule and mode:
// the window's question warns, an unattended run writes and warns, a refusal
// writes nothing and asks nothing, an allowed one writes and says so; the
// module's own family changes nothing.
TEST_F(RunTest, OtherFamilyByTheJobsRule) {
  struct Case {
    const char* name;
    const char* module_ident;
    OtherFamilyRule rule;
    bool unattended;
    int exit_code;
    const char* warning;  // the log's and the front-end's; "-" for none
    const char* allowed;  // the log's; "-" for none
  };
  const char* kOther = "the file is for TEST modules; the module runs IO16";
  const Case cases[] = {
      {"window asks", "IO16 V1.00", OtherFamilyRule::kAsk, false, 0, "-", "-"},
      {"unattended warns", "IO16 V1.00", OtherFamilyRule::kAsk, true, 0, kOther, "-"},
      {"refused", "IO16 V1.00", OtherFamilyRule::kRefuse, true, 4, "-", "-"},
      {"allowed", "IO16 V1.00", OtherFamilyRule::kAllow, true, 0, "-",
       "the file is for TEST modules; the module runs IO16 (--allow-other-family)"},
      {"own family refused nothing", "TEST V0.99", OtherFamilyRule::kRefuse, true, 0, "-", "-"},
      {"own family warns nothing", "TEST V0.99", OtherFamilyRule::kAsk, true, 0, "-", "-"},
      // Families compare exactly: letter case counts.
      {"letter case", "test V0.99", OtherFamilyRule::kRefuse, true, 4, "-", "-"},
  };
  uint8_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.lines.clear();
    front_ = RecordingFront{};
    module_.Restart();
    // A new image each time, so that a module holding it was written now.
    const Bytes image = PatternImage(250, ++seed);
    WriteBytes(dir_.path() / "fw.zpk", MakeZpk(image, "TEST IO", "V1.02"));
    module_.config().ident_text = c.module_ident;
    // Once written, the module reports the file's firmware.
    module_.config().ident_after = "TEST IO V1.02";
    job_.unattended = c.unattended;
    job_.other_family = c.rule;
    const size_t writes_before = module_.writes().size();
    const RunOutcome outcome = Run();
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(Added("warning"), c.warning);
    EXPECT_EQ(Added("allowed"), c.allowed);
    EXPECT_EQ(front_.warnings, std::string(c.warning) == "-"
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{c.warning});
    if (c.exit_code == 0) {
      EXPECT_TRUE(ModuleHolds(image));
      continue;
    }
    // Refused after the identification: no question, nothing written, and
    // the reason says how to go on.
    EXPECT_EQ(outcome.result.flash.outcome, FlashOutcome::kOtherFamily);
    EXPECT_EQ(Added("reason"),
              std::string("the file is for TEST modules; the module runs ") +
                  (c.module_ident[0] == 't' ? "test" : "IO16") +
                  " (--allow-other-family writes it anyway)");
    for (const BoxRequest& box : front_.boxes) EXPECT_NE(box.kind, BoxKind::kConfirmation);
    EXPECT_EQ(module_.writes().size(), writes_before);
    EXPECT_FALSE(module_.closing_write_received());
  }
}

// "/NOBOX": no box at all, the help on the out stream; a failure's last line
// says what, where and why; "/QUIET" leaves the progress out.
TEST_F(RunTest, UnattendedRunWithoutBoxesSaysWhyOnItsErrorStream) {
  WriteFirmware("fw.zpk", 450);
  module_.config().nak_on_block = 2;
  RecordingBoxes boxes;
  StreamCapture out;
  StreamCapture err;
  UnattendedIo io;
  io.boxes = &boxes;
  io.out = out.get();
  io.err = err.get();
  const std::string program = (dir_.path() / "zentor").string();
  const RunContext context{log_, clock_, links_, Folders(), [] { return std::string(kNow); }};
  const int code = RunUnattended(program, (dir_.path() / "zentor.ini").string(),
                                 {program, "/NOBOX", "/QUIET", "/?", "/ZPK", "fw.zpk", "/IP",
                                  "127.0.0.1", "/RACK", "0", "/POS", "0", "/AUTOMAT"},
                                 io, context);
  EXPECT_EQ(code, 4);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(out.Text(), HelpText() + "\n");
  // The module's family is not the file's: the run writes, and warns also when quiet.
  EXPECT_EQ(err.Text(),
            "zentor: warning : the file is for TEST modules; the module runs ZSIM-IO16\n"
            "zentor: Firmware write failed (127.0.0.1:61682 rack 0 pos 0): module 0:0 refused "
            "block 2 of 3 (answer 0x15)" +
                kPartly + "\n");
}

// A value the run cannot use as given: the reason on the error stream and in
// a box where boxes are shown, exit code 64, nothing sent, no log block.
TEST_F(RunTest, UnattendedRunRefusesABadValueBeforeSendingAnything) {
  WriteFirmware("fw.zpk", 450);
  for (const bool with_boxes : {true, false}) {
    RecordingBoxes boxes;
    StreamCapture err;
    UnattendedIo io;
    io.boxes = with_boxes ? &boxes : nullptr;
    io.err = err.get();
    const std::string program = (dir_.path() / "zentor").string();
    const RunContext context{log_, clock_, links_, Folders(), [] { return std::string(kNow); }};
    const int code = RunUnattended(
        program, (dir_.path() / "zentor.ini").string(),
        {program, "/ZPK", "fw.zpk", "/IP", "127.0.0.1", "/RACK", "9", "/POS", "0", "/AUTOMAT"}, io,
        context);
    EXPECT_EQ(code, 64);
    EXPECT_EQ(err.Text(), "zentor: /RACK \"9\": not a rack number from 0 to 4; nothing was sent\n");
    ASSERT_EQ(boxes.shown.size(), with_boxes ? 1u : 0u);
    if (with_boxes) {
      EXPECT_EQ(boxes.shown[0].text, "/RACK \"9\": not a rack number from 0 to 4");
    }
  }
  EXPECT_TRUE(simulator_.requests().empty());
  EXPECT_TRUE(log_.lines.empty());
}

}  // namespace
}  // namespace zentor
