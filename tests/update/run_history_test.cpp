// The end of a FLASH run in the core: the module's word after the write in
// the log, the box, the code and the history; the record as a JSON line and
// back, the reading of a file with a torn last line, the one warning of a
// history that cannot be written, and the record every run appends.

#include "update/run_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "tests/shell/zpk_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_files.h"
#include "update/flash_run.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;

// Keeps the lines, or fails every append with a reason.
class MemoryLines final : public LineFile {
 public:
  LineAppendResult AppendLine(std::string_view line) override {
    ++appends;
    if (!failure.empty()) return {failure};
    lines.emplace_back(line);
    return {};
  }
  std::string Path() const override { return "/var/x/zentor-history.jsonl"; }
  std::vector<std::string> lines;
  std::string failure;
  int appends = 0;
};

HistoryOrigin Origin() {
  return {"host1", "anna", "zentor", "1.0.3.16", [] { return std::string("2027-01-02T10:00:00Z"); }};
}

TEST(HistoryRecord, IsOneJsonObjectWithEveryFieldAndComesBack) {
  HistoryRecord record;
  record.time = "2027-01-02T10:00:00Z";
  record.host = "host1";
  record.user = "anna";
  record.program = "zentor-tool";
  record.version = "1.0.3.16";
  record.cpm = "127.0.0.1:61682";
  record.rack = 2;
  record.pos = 16;
  record.ident_before = "IO16 V1.00";
  record.firmware = "/fw/io.zpk";
  record.file_sha256 = std::string(64, 'a');
  record.image_sha256 = std::string(64, 'b');
  record.result = "written";
  record.exit_code = 0;
  record.seconds = 12.345;
  record.allowed = {"allow-other-family"};
  const std::string line = HistoryLine(record);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "host", "user", "program", "version", "cpm",
                                            "rack", "pos", "ident_before", "ident_after",
                                            "firmware", "file_sha256", "image_sha256", "result",
                                            "reason", "exit_code", "seconds", "allowed"}));
  EXPECT_TRUE(object["ident_after"].is_null());
  EXPECT_EQ(object["seconds"], 12.35);

  const std::optional<HistoryRecord> back = ParseHistoryLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cpm, record.cpm);
  EXPECT_EQ(back->rack, 2u);
  EXPECT_EQ(back->pos, 16u);
  EXPECT_EQ(back->ident_before, "IO16 V1.00");
  EXPECT_EQ(back->ident_after, std::nullopt);
  EXPECT_EQ(back->image_sha256, record.image_sha256);
  EXPECT_EQ(back->allowed, record.allowed);

  // A module's text in another code page stays one line of valid JSON.
  record.ident_after = std::string("IO\xE9" "16\nV2");
  const std::string odd = HistoryLine(record);
  EXPECT_EQ(odd.find('\n'), std::string::npos);
  EXPECT_TRUE(ParseHistoryLine(odd));
}

TEST(HistoryReading, SkipsWhatIsNoRecordWithANote) {
  HistoryRecord record;
  record.time = "t";
  record.cpm = "c";
  record.result = "written";
  const std::string whole = HistoryLine(record);
  struct Case {
    const char* name;
    std::string text;
    size_t records;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0, {}},
      {"whole lines", whole + "\n" + whole + "\n", 2, {}},
      {"line ends of Windows", whole + "\r\n" + whole + "\r\n", 2, {}},
      {"blank lines", "\n" + whole + "\n\n", 1, {}},
      {"torn last line", whole + "\n" + whole.substr(0, 30), 1,
       {"the last line is cut short (a write that did not finish); skipped"}},
      {"last line whole without its end", whole + "\n" + whole, 2, {}},
      {"torn line mended by a later append", whole.substr(0, 30) + "\n" + whole + "\n", 1,
       {"line 1 is no record; skipped"}},
      {"record without its cpm", "{\"time\":\"t\",\"rack\":0,\"pos\":0,\"result\":\"x\"}\n", 0,
       {"line 1 is no record; skipped"}},
  };
  for (const Case& c : cases) {
    const HistoryReading reading = ReadHistory(c.text);
    EXPECT_EQ(reading.records.size(), c.records) << c.name;
    EXPECT_EQ(reading.notes, c.notes) << c.name;
  }
}

TEST(RunHistory, FillsWhoAndWhenAndWarnsOnceWhenItCannotWrite) {
  MemoryLines file;
  std::vector<std::string> warnings;
  RunHistory history(file, Origin(), [&](const std::string& w) { warnings.push_back(w); });
  HistoryRecord record;
  record.cpm = "127.0.0.1:61682";
  record.result = "written";
  EXPECT_TRUE(history.Append(record));
  ASSERT_EQ(file.lines.size(), 1u);
  const nlohmann::json object = nlohmann::json::parse(file.lines[0]);
  EXPECT_EQ(object["time"], "2027-01-02T10:00:00Z");
  EXPECT_EQ(object["host"], "host1");
  EXPECT_EQ(object["user"], "anna");
  EXPECT_EQ(object["program"], "zentor");
  EXPECT_EQ(object["version"], "1.0.3.16");

  file.failure = "No space left on device";
  EXPECT_FALSE(history.Append(record));
  EXPECT_FALSE(history.Append(record));
  EXPECT_EQ(file.appends, 3) << "every record is tried";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("/var/x/zentor-history.jsonl"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("No space left on device"), std::string::npos) << warnings[0];
}

class NullLog final : public LogSink {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  void Flush() override {}
  std::vector<std::string> lines;
};

class AnsweringFront final : public RunFrontEnd {
 public:
  bool ShowBox(const BoxRequest& request) override {
    boxes.push_back(request);
    if (on_box) on_box();
    return request.kind != BoxKind::kConfirmation || yes;
  }
  void ProgressBegins(int64_t) override {}
  void ProgressAt(int64_t) override {}
  void ProgressEnds() override {}
  void AddressReached(const std::string&) override {}
  bool yes = true;
  // Called while a box is shown.
  std::function<void()> on_box;
  std::vector<BoxRequest> boxes;
};

class BusyLocks final : public RunLocks {
 public:
  RunLockResult TryAcquire(const std::string&) override {
    return {RunLockOutcome::kBusy, nullptr, "held"};
  }
};

// A FLASH run against an in-process simulated CPM with a module at 0:0.
class RunRecordTest : public ::testing::Test {
 public:
  RunRecordTest() : simulator_(sim::CpmConfig{}, clock_) {
    module_ = &simulator_.AddModule({});
    links_.clock = &clock_;
    links_.make_socket = sim::InProcessSocketFactory(simulator_, clock_);
    job_.file_text = "fw.zpk";
    job_.address = CpmAddressEntry::Read("127.0.0.1", 0);
    job_.caption = "Zentor {ver. test}";
    job_.unattended = true;
    testing::WriteBytes(dir_.path() / "fw.zpk",
                        testing::MakeZpk(testing::PatternImage(450, 3), "ZSIM-IO16", "V1.00"));
  }

  HistoryRecord Run(RunLocks* locks = nullptr) {
    const RunContext context{log_,  clock_, links_, {dir_.path().string() + "/"},
                             {},    locks,  nullptr, &history_};
    RunFlash(job_, front_, context);
    EXPECT_EQ(file_.lines.size(), 1u);
    const std::optional<HistoryRecord> record =
        file_.lines.empty() ? std::nullopt : ParseHistoryLine(file_.lines.back());
    EXPECT_TRUE(record);
    file_.lines.clear();
    return record ? *record : HistoryRecord{};
  }

  testing::TempDir dir_{"run_history"};
  FakeClock clock_{1000};
  sim::CpmSimulator simulator_;
  sim::SimModule* module_ = nullptr;
  LinkServices links_;
  NullLog log_;
  AnsweringFront front_;
  FlashJob job_;
  MemoryLines file_;
  RunHistory history_{file_, Origin(), {}};
};

// A record's seconds are the run's own, as the log's duration: the time its
// question and result box waited for the person is left out.
TEST_F(RunRecordTest, SecondsLeaveOutTheTimeTheBoxesWaited) {
  const double unattended = Run().seconds;
  job_.unattended = false;
  front_.on_box = [this] { clock_.Advance(std::chrono::seconds(30)); };
  const double attended = Run().seconds;
  EXPECT_EQ(front_.boxes.size(), 2u);
  EXPECT_GT(unattended, 1.0);
  EXPECT_NEAR(attended, unattended, 0.01);
}

TEST_F(RunRecordTest, EveryWayARunEndsIsRecorded) {
  struct Case {
    const char* name;
    std::function<void(RunRecordTest&)> arrange;
    const char* result;
    int exit_code;
    bool ident_before;
  };
  BusyLocks busy;
  RunLocks* locks = nullptr;
  const std::vector<Case> cases = {
      {"written", [](RunRecordTest&) {}, "written", 0, true},
      {"declined",
       [](RunRecordTest& t) {
         t.job_.unattended = false;
         t.front_.yes = false;
       },
       "declined", 4, true},
      {"file missing", [](RunRecordTest& t) { t.job_.file_text = "none.zpk"; }, "failed", 1,
       false},
      {"file that does not convert",
       [](RunRecordTest& t) {
         testing::WriteText(t.dir_.path() / "bad.zpk", "short");
         t.job_.file_text = "bad.zpk";
       },
       "refused", 4, false},
      {"module locked", [&locks, &busy](RunRecordTest&) { locks = &busy; }, "refused", 4, false},
      {"no module at the slot", [](RunRecordTest& t) { t.job_.position = 5; }, "failed", 4,
       false},
      {"CPM not reachable", [](RunRecordTest& t) { t.job_.port_problem = "no port"; }, "failed",
       3, false},
  };
  for (const Case& c : cases) {
    const FlashJob saved = job_;
    locks = nullptr;
    c.arrange(*this);
    const HistoryRecord record = Run(locks);
    EXPECT_EQ(record.result, c.result) << c.name;
    EXPECT_EQ(record.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(record.reason.empty(), c.exit_code == 0) << c.name << ": " << record.reason;
    EXPECT_EQ(record.ident_before.has_value(), c.ident_before) << c.name;
    EXPECT_EQ(record.cpm, "127.0.0.1:61682") << c.name;
    EXPECT_EQ(record.pos, job_.position) << c.name;
    EXPECT_TRUE(fs::path(record.firmware).is_absolute()) << c.name << ": " << record.firmware;
    job_ = saved;
    front_.yes = true;
  }
}

TEST_F(RunRecordTest, RecordNamesTheModuleTheFileAndTheOverrides) {
  // A HEX file whose first record's checksum is wrong, written as allowed.
  std::string hex = ImageToIntelHex(testing::PatternImage(450, 3), "\n");
  char& digit = hex[hex.find('\n') - 1];
  digit = digit == '0' ? '1' : '0';
  testing::WriteBytes(dir_.path() / "fw.zpk", testing::MakeZpk(0x0400, "ZSIM-IO16", "V1.00", 0, hex));
  job_.ignore_hex_checksums = true;
  const HistoryRecord record = Run();
  EXPECT_EQ(record.result, "written");
  EXPECT_EQ(record.ident_before, "ZSIM-IO16 V1.00") << "without the blank the text ends with";
  EXPECT_EQ(record.ident_after, "ZSIM-IO16 V1.00");
  EXPECT_EQ(record.firmware, (dir_.path() / "fw.zpk").string());
  EXPECT_EQ(record.allowed, std::vector<std::string>{"ignore-hex-checksums"});
  EXPECT_GT(record.seconds, 1.0) << "the run's waits on its clock";
  EXPECT_EQ(record.program, "zentor");
}

// What each word of the module after the write makes of the run: its code,
// the log's lines after the file's, the reason or note, the box and the
// record. The file is "ZSIM-IO16 V1.00", as the module before the write.
TEST_F(RunRecordTest, ModulesWordAfterTheWriteEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void(sim::SimModuleConfig&)> module;
    int code;
    std::vector<std::string> lines;  // from the "now" line to the result line
    const char* reason;              // "" for none
    const char* note;                // "" for none
    std::optional<std::string> ident_after;
    const char* result;
  };
  const std::vector<Case> cases = {
      // Stopped after a block went in (first, as the module counts the blocks
      // it takes from its start): the module must be written again, and the
      // box, the log and the record all say so.
      {"block refused", [](sim::SimModuleConfig& m) { m.nak_on_block = 2; }, 4,
       {"result : Firmware write failed"},
       "module 0:0 refused block 2 of 3 (answer 0x15); the module now holds part of the new "
       "image and must be written again before it is used",
       "", std::nullopt, "failed"},
      {"verified", [](sim::SimModuleConfig& m) { m.ident_after = "ZSIM-IO16 V1.0"; }, 0,
       {"now    : ZSIM-IO16 V1.0", "result : Firmware write successful"}, "", "",
       "ZSIM-IO16 V1.0", "written"},
      {"no version", [](sim::SimModuleConfig& m) { m.ident_after = "ZSIM-IO16 DIGITAL"; }, 0,
       {"now    : ZSIM-IO16 DIGITAL", "result : Firmware write successful"}, "",
       "not verified (the module's identification names no version)", "ZSIM-IO16 DIGITAL",
       "written"},
      {"older version", [](sim::SimModuleConfig& m) { m.ident_after = "ZSIM-IO16 V0.90"; }, 4,
       {"now    : ZSIM-IO16 V0.90", "result : Firmware write failed"},
       "the module reports 0.90 after the write; the file is 1.00", "", "ZSIM-IO16 V0.90",
       "failed"},
      {"gone", [](sim::SimModuleConfig& m) { m.after_write = sim::IdentAfterWrite::kGone; }, 6,
       {"result : Firmware write failed"},
       "module 0:0 was written but did not identify itself afterwards (the CPM reports the slot "
       "empty)",
       "", std::nullopt, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimModuleConfig& config = module_->config();
    config = sim::SimModuleConfig{};
    c.module(config);
    log_.lines.clear();
    front_.boxes.clear();
    job_.unattended = false;
    const HistoryRecord record = Run();
    EXPECT_EQ(record.exit_code, c.code);
    EXPECT_EQ(record.result, c.result);
    EXPECT_EQ(record.ident_after, c.ident_after);
    EXPECT_EQ(record.reason, c.reason);
    const auto file_line = std::find(log_.lines.begin(), log_.lines.end(),
                                     std::string("file   : ZSIM-IO16 V1.00"));
    ASSERT_NE(file_line, log_.lines.end());
    EXPECT_EQ(std::vector<std::string>(file_line + 1, file_line + 1 + c.lines.size()), c.lines);
    const auto has = [this](const std::string& line) {
      return std::find(log_.lines.begin(), log_.lines.end(), line) != log_.lines.end();
    };
    EXPECT_EQ(has(std::string("reason : ") + c.reason), *c.reason != '\0');
    EXPECT_EQ(has(std::string("note : ") + c.note), *c.note != '\0');
    ASSERT_EQ(front_.boxes.size(), 2u);
    const BoxRequest& box = front_.boxes[1];
    if (c.code == 0) {
      EXPECT_EQ(box.kind, BoxKind::kInformation);
      std::string text = "Firmware write successful\n\nTarget : 127.0.0.1:61682 rack 0 pos 0\n"
                         "Module : " + *c.ident_after;
      if (*c.note != '\0') text += std::string("\n") + c.note;
      EXPECT_EQ(box.text, text);
    } else {
      EXPECT_EQ(box.kind, BoxKind::kError);
      EXPECT_EQ(box.text, std::string("Firmware write failed\n\n") + c.reason);
    }
  }
}

}  // namespace
}  // namespace zentor
