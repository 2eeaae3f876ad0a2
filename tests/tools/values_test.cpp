// The values a user gives zentor-tool, on their own: CPM links, module slots
// and rack ranges, the flash plan, the report's records and their reading for
// --resume, and the plain progress lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"
#include "tests/tools/fleet_rig.h"
#include "update/cpm_link.h"
#include "tools/flash_plan.h"
#include "tools/flash_report.h"
#include "tools/fleet_console.h"

namespace zentor::tool {
namespace {

namespace fs = std::filesystem;

TEST(CpmLinkText, TheThreeFormsAndTheirChannels) {
  struct Case {
    const char* text;
    const char* name;
    const char* full;
    const char* channel;
    const char* link;
    const char* data;
  };
  const Case cases[] = {
      {"192.0.2.10", "192.0.2.10", "192.0.2.10:61682", "192.0.2.10:61682", "E", "192.0.2.10"},
      {"127.0.0.1:40000", "127.0.0.1", "127.0.0.1:40000", "127.0.0.1:40000", "E", "127.0.0.1"},
      {"COM1:9600:5", "COM1:9600:5", "COM1:9600:5", "COM1", "COM1", "9600"},
      {"com6:115200:250", "COM6:115200:250", "COM6:115200:250", "COM6", "COM6", "115200"},
      {"U:5", "U:5", "U:5", "U", "U", "-"},
      {"u:128", "U:128", "U:128", "U", "U", "-"},
  };
  for (const Case& c : cases) {
    const auto link = ParseCpmLink(c.text);
    ASSERT_TRUE(link.ok()) << c.text << ": " << link.error().detail;
    EXPECT_EQ(link->Name(), c.name);
    EXPECT_EQ(link->FullName(), c.full);
    EXPECT_EQ(link->ChannelKey(), c.channel);
    EXPECT_EQ(link->LinkText(), c.link);
    EXPECT_EQ(link->DataText(), c.data);
  }
  // Two stations on one serial port share it; two ports of one address do not.
  EXPECT_EQ(ParseCpmLink("COM2:9600:5")->ChannelKey(),
            ParseCpmLink("COM2:19200:7")->ChannelKey());
  EXPECT_NE(ParseCpmLink("127.0.0.1:1")->ChannelKey(),
            ParseCpmLink("127.0.0.1:2")->ChannelKey());
}

TEST(CpmLinkText, RefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* said;
    LinkTextErrorKind kind;
  };
  const Case cases[] = {
      {"", "no CPM given", LinkTextErrorKind::kEmpty},
      {"127.0.0.1:0", "port '0' is not a number from 1 to 65535", LinkTextErrorKind::kPort},
      {"127.0.0.1:65536", "port '65536'", LinkTextErrorKind::kPort},
      {"127.0.0.1:", "port ''", LinkTextErrorKind::kPort},
      {"127.0.0.1: 5", "port ' 5'", LinkTextErrorKind::kPort},
      {"127.0.0.1:+5", "port '+5'", LinkTextErrorKind::kPort},
      {"127.0.0.1:5:6", "port '5:6'", LinkTextErrorKind::kPort},
      {"127.0.0.256", "'127.0.0.256' is not a CPM address", LinkTextErrorKind::kAddress},
      {"127.0.0", "'127.0.0' is not a CPM address", LinkTextErrorKind::kAddress},
      {"127.0.0.01", "'127.0.0.01' is not a CPM address", LinkTextErrorKind::kAddress},
      {"0.0.0.0", "'0.0.0.0' is not a CPM address", LinkTextErrorKind::kAddress},
      {"255.255.255.255", "'255.255.255.255' is not a CPM address", LinkTextErrorKind::kAddress},
      {"239.1.1.1", "'239.1.1.1' is a multicast address, not a CPM", LinkTextErrorKind::kAddress},
      {"224.0.0.1:5000", "'224.0.0.1' is a multicast address, not a CPM", LinkTextErrorKind::kAddress},
      {"240.0.0.1", "'240.0.0.1' is a reserved address, not a CPM", LinkTextErrorKind::kAddress},
      {"plc.example", "'plc.example' is not a CPM address", LinkTextErrorKind::kAddress},
      {" 127.0.0.1", "' 127.0.0.1' is not a CPM address", LinkTextErrorKind::kAddress},
      {"COM0:9600:5", "serial port 'COM0' is not COM1 to COM6", LinkTextErrorKind::kSerialPort},
      {"COM7:9600:5", "serial port 'COM7'", LinkTextErrorKind::kSerialPort},
      {"COM1:9601:5", "baud rate '9601' is not one of 1200", LinkTextErrorKind::kBaudRate},
      {"COM1:9600", "a serial CPM is COMn:RATE:STATION", LinkTextErrorKind::kSerialForm},
      {"COM1:9600:121", "station '121' is not 0 to 120 or 128 to 250", LinkTextErrorKind::kStation},
      {"COM1:9600:127", "station '127'", LinkTextErrorKind::kStation},
      {"COM1:9600:251", "station '251'", LinkTextErrorKind::kStation},
      {"COM1:9600:x", "station 'x'", LinkTextErrorKind::kStation},
      {"U", "the USB CPM is U:STATION", LinkTextErrorKind::kUsbForm},
      {"U:", "station ''", LinkTextErrorKind::kStation},
      {"U:127", "station '127'", LinkTextErrorKind::kStation},
  };
  for (const Case& c : cases) {
    const auto link = ParseCpmLink(c.text);
    ASSERT_FALSE(link.ok()) << c.text;
    EXPECT_NE(link.error().detail.find(c.said), std::string::npos)
        << c.text << ": " << link.error().detail;
    EXPECT_EQ(link.error().kind, c.kind) << c.text;
  }
}

TEST(ModuleSlotText, RacksAndPositionsInTheWindowsRanges) {
  for (const char* good : {"0:0", "4:16", "1:0", "0:16", "01:02"}) {
    EXPECT_TRUE(ParseModuleSlot(good).ok()) << good;
  }
  for (const char* bad : {"5:0", "0:17", "0", "0:", ":1", "-1:0", "0:1:2", " 0:1", "0:1 ", "a:b",
                          "0:0x1"}) {
    const auto slot = ParseModuleSlot(bad);
    ASSERT_FALSE(slot.ok()) << bad;
    EXPECT_EQ(slot.error().kind, LinkTextErrorKind::kModule);
    EXPECT_NE(slot.error().detail.find("is not RACK:POS with rack 0 to 4 and position 0 to 16"),
              std::string::npos)
        << slot.error().detail;
  }
  struct Range {
    const char* text;
    unsigned first;
    unsigned last;
  };
  for (const Range& r : {Range{"0-4", 0, 4}, Range{"2", 2, 2}, Range{"1-3", 1, 3}}) {
    const auto range = ParseRackRange(r.text);
    ASSERT_TRUE(range.ok()) << r.text;
    EXPECT_EQ(range->first, r.first);
    EXPECT_EQ(range->last, r.last);
  }
  for (const char* bad : {"3-2", "0-5", "5", "-", "0-", "-4", "0--4", "1-2-3"}) {
    const auto range = ParseRackRange(bad);
    ASSERT_FALSE(range.ok()) << bad;
    EXPECT_EQ(range.error().kind, LinkTextErrorKind::kRacks);
  }
}

class PlanTest : public ::testing::Test {
 protected:
  PlanTest() {
    const std::vector<uint8_t> zpk = testing::MakeZpk(0x0500, "IO16", "V2.00", 0, "image bytes");
    testing::WriteBytes(dir_ / "io.zpk", zpk);
    fs::create_directory(dir_ / "sub");
    testing::WriteBytes(dir_ / "sub" / "ai.zpk",
                        testing::MakeZpk(0x0500, "AI8", "V1.10", 0, "other"));
    testing::WriteBytes(dir_ / "broken.zpk", testing::MakeZpk(0x0300, "X", "V", 0, ""));
  }
  CheckedPlan Check(const std::string& text) const { return CheckPlan(text, dir_); }

  testing::TempDir temp_{"plan_test"};
  const fs::path dir_ = temp_.path();
};

TEST_F(PlanTest, WhatASpreadsheetWrites) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string abs = (dir_ / "io.zpk").string();
  const std::vector<Case> cases = {
      {"plain", "cpm,rack,pos,firmware\n127.0.0.1,0,1,io.zpk\n198.51.100.2:40000,1,16,sub/ai.zpk\n"},
      {"crlf and bom", "\xEF\xBB\xBF" "cpm,rack,pos,firmware\r\n127.0.0.1,0,1,io.zpk\r\n"
                       "198.51.100.2:40000,1,16,sub/ai.zpk\r\n"},
      {"semicolons, quotes, blanks",
       "CPM ; Rack ; Pos ; Firmware\n\"127.0.0.1\";0;1;\"io.zpk\"\n\n;;;\n"
       "198.51.100.2:40000 ; 1 ; 16 ; sub/ai.zpk\n"},
      {"other order and columns, comments",
       "firmware,note,pos,rack,cpm\n# first the IO module\nio.zpk,\"left, top\",1,0,127.0.0.1\n"
       "sub/ai.zpk,,16,1,198.51.100.2:40000"},
      {"absolute path", "cpm,rack,pos,firmware\n127.0.0.1,0,1," + abs +
                            "\n198.51.100.2:40000,1,16,sub/../sub/ai.zpk\n"},
  };
  for (const Case& c : cases) {
    const CheckedPlan plan = Check(c.text);
    ASSERT_TRUE(plan.problems.empty()) << c.name << ": " << plan.problems[0].text;
    ASSERT_EQ(plan.targets.size(), 2u) << c.name;
    const FlashTarget& first = plan.targets[0];
    EXPECT_EQ(first.cpm.FullName(), "127.0.0.1:61682") << c.name;
    EXPECT_EQ(SlotText(first.slot), "0:1") << c.name;
    EXPECT_EQ(first.firmware, abs) << c.name;
    EXPECT_EQ(first.file_ident, "IO16 V2.00") << c.name;
    EXPECT_EQ(first.blocks, 1u) << c.name;
    const FlashTarget& second = plan.targets[1];
    EXPECT_EQ(second.cpm.FullName(), "198.51.100.2:40000") << c.name;
    EXPECT_EQ(SlotText(second.slot), "1:16") << c.name;
    EXPECT_EQ(second.firmware, (dir_ / "sub" / "ai.zpk").string()) << c.name;
    EXPECT_EQ(second.file_ident, "AI8 V1.10") << c.name;
  }
  // The line numbers are the file's, counting blank and comment lines.
  const CheckedPlan plan = Check("# plan\ncpm,rack,pos,firmware\n\n127.0.0.1,0,1,io.zpk\n");
  ASSERT_EQ(plan.targets.size(), 1u);
  EXPECT_EQ(plan.targets[0].line, 4u);
}

TEST_F(PlanTest, EveryWrongLineIsNamed) {
  const std::string header = "cpm,rack,pos,firmware\n";
  struct Case {
    std::string text;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"", {"the plan has no header line cpm,rack,pos,firmware"}},
      {header, {"the plan lists no module"}},
      {"cpm,rack,position,firmware\n127.0.0.1,0,1,io.zpk\n",
       {"line 1: the header line must name the columns cpm,rack,pos,firmware (pos is missing)"}},
      {"cpm,rack,pos,firmware,cpm\n", {"line 1: the header names the column cpm twice"}},
      {header + "127.0.0.1,5,1,io.zpk\n127.0.0.1,0,17,io.zpk\n127.0.0.1,x,1,io.zpk\n",
       {"line 2: module '5:1' is not RACK:POS", "line 3: module '0:17' is not RACK:POS",
        "line 4: module 'x:1' is not RACK:POS"}},
      {header + "127.0.0.1:0,0,1,io.zpk\nCOM9:9600:5,0,1,io.zpk\n",
       {"line 2: port '0' is not a number from 1 to 65535",
        "line 3: serial port 'COM9' is not COM1 to COM6"}},
      // Such a line used to run, and end as a CPM not reachable.
      {header + "239.1.1.1,0,1,io.zpk\n255.255.255.255:61682,0,2,io.zpk\n",
       {"line 2: '239.1.1.1' is a multicast address, not a CPM",
        "line 3: '255.255.255.255' is not a CPM address"}},
      {header + "127.0.0.1,0,1,missing.zpk\n127.0.0.1,0,2,broken.zpk\n127.0.0.1,0,3,\n",
       {"line 2: firmware file '" + (dir_ / "missing.zpk").string() + "' not found",
        "line 3: firmware file '" + (dir_ / "broken.zpk").string() +
            "' does not convert: unknown format word 0x0300",
        "line 4: no firmware file"}},
      {header + "127.0.0.1,0,1\n\"127.0.0.1,0,1,io.zpk\n",
       {"line 2: has 3 fields, the header 4", "line 3: a quote is not closed"}},
      // 0:16 and 1:0 are one slot; the same CPM named with its default port.
      {header + "127.0.0.1,0,16,io.zpk\n127.0.0.1:61682,1,0,io.zpk\n127.0.0.1:40000,1,0,io.zpk\n"
                "COM1:9600:5,0,1,io.zpk\nCOM1:19200:5,0,1,io.zpk\nCOM1:9600:6,0,1,io.zpk\n",
       {"line 3: module 1:0 behind 127.0.0.1:61682 is already on line 2 (as 0:16, the same slot)",
        "line 6: module 0:1 behind COM1:19200:5 is already on line 5"}},
  };
  for (const Case& c : cases) {
    const CheckedPlan plan = Check(c.text);
    ASSERT_EQ(plan.problems.size(), c.problems.size()) << c.text;
    for (size_t k = 0; k < c.problems.size(); ++k) {
      EXPECT_EQ(plan.problems[k].text.rfind(c.problems[k], 0), 0u)
          << plan.problems[k].text << "\nexpected: " << c.problems[k];
    }
  }
}

TEST_F(PlanTest, APlanFileThatCannotBeReadSaysSo) {
  const CheckedPlan plan = ReadPlan(dir_ / "nothing.csv");
  ASSERT_EQ(plan.problems.size(), 1u);
  EXPECT_NE(plan.problems[0].text.find("cannot read the plan"), std::string::npos);
  EXPECT_TRUE(plan.targets.empty());
  EXPECT_FALSE(ReadPlan(dir_).problems.empty());
}

FlashTarget ReportTarget(const std::string& cpm, uint8_t rack, uint8_t pos,
                         const std::string& firmware) {
  FlashTarget target;
  target.cpm = *ParseCpmLink(cpm);
  target.slot = FlashSlot{rack, pos};
  target.firmware = firmware;
  return target;
}

TargetRecord RecordOf(const FlashTarget& target, TargetResult result) {
  TargetRecord record;
  record.cpm = target.cpm.Name();
  if (target.cpm.kind == CpmLinkKind::kEthernet) record.port = target.cpm.port;
  record.rack = target.slot.rack;
  record.pos = target.slot.position;
  record.firmware = target.firmware;
  record.result = result;
  return record;
}

TEST(Report, OneJsonLinePerRecord) {
  TargetRecord record = RecordOf(ReportTarget("127.0.0.1:40000", 1, 4, "/fw/io.zpk"),
                                 TargetResult::kFailed);
  record.line = 7;
  record.ident_before = "IO16 V1.00";
  record.reason = "module 1:4 refused block 2 of 3 (answer 0x15)";
  record.exit_code = 4;
  record.start = "2026-12-24T06:00:00+00:00";
  record.seconds = 12.3456;
  const std::string line = RecordJson(record);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto object = nlohmann::json::parse(line);
  EXPECT_EQ(object["line"], 7);
  EXPECT_EQ(object["cpm"], "127.0.0.1");
  EXPECT_EQ(object["port"], 40000);
  EXPECT_EQ(object["rack"], 1);
  EXPECT_EQ(object["pos"], 4);
  EXPECT_EQ(object["firmware"], "/fw/io.zpk");
  EXPECT_EQ(object["ident_before"], "IO16 V1.00");
  EXPECT_TRUE(object["ident_after"].is_null());
  EXPECT_EQ(object["result"], "failed");
  EXPECT_EQ(object["reason"], record.reason);
  EXPECT_EQ(object["exit_code"], 4);
  EXPECT_EQ(object["start"], "2026-12-24T06:00:00+00:00");
  EXPECT_DOUBLE_EQ(object["seconds"].get<double>(), 12.35);

  // A serial CPM has no port; a text that is not UTF-8 keeps its valid part.
  TargetRecord serial = RecordOf(ReportTarget("COM1:9600:5", 0, 1, "/fw/a.zpk"),
                                 TargetResult::kWritten);
  serial.ident_before = std::string("IO\xFF") + "16";
  const auto parsed = nlohmann::json::parse(RecordJson(serial));
  EXPECT_TRUE(parsed["port"].is_null());
  EXPECT_EQ(parsed["cpm"], "COM1:9600:5");
  EXPECT_EQ(parsed["ident_before"], "IO\xEF\xBF\xBD" "16");
}

TEST(Report, ResumeSkipsWhatWasWrittenOrCurrent) {
  testing::TempDir temp("report_test");
  const fs::path path = temp.path() / "report.jsonl";
  const FlashTarget written = ReportTarget("127.0.0.1", 0, 1, "/fw/io.zpk");
  const FlashTarget current = ReportTarget("COM1:9600:5", 0, 16, "/fw/io.zpk");
  const FlashTarget failed = ReportTarget("127.0.0.1", 0, 2, "/fw/io.zpk");
  const FlashTarget cancelled = ReportTarget("127.0.0.1", 0, 3, "/fw/io.zpk");
  const FlashTarget dry = ReportTarget("127.0.0.1", 0, 4, "/fw/io.zpk");
  {
    ReportFile report;
    const ReportFileError opened = report.Open(path);
    ASSERT_TRUE(opened.ok()) << opened.detail;
    EXPECT_TRUE(report.Write(RecordOf(written, TargetResult::kWritten)));
    EXPECT_TRUE(report.Write(RecordOf(failed, TargetResult::kFailed)));
  }
  {
    // Opened again, an earlier report is kept and continued.
    ReportFile report;
    ASSERT_TRUE(report.Open(path).ok());
    EXPECT_TRUE(report.Write(RecordOf(current, TargetResult::kCurrent)));
    EXPECT_TRUE(report.Write(RecordOf(cancelled, TargetResult::kCancelled)));
    EXPECT_TRUE(report.Write(RecordOf(dry, TargetResult::kWouldWrite)));
  }
  std::string text = testing::ReadText(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  // A line cut short by a crash and a stranger's line count for nothing.
  text += "{\"cpm\":\"127.0.0.1\",\"port\":6\n[1,2]\n{\"result\":\"written\"}\n\n";
  testing::WriteText(path, text);

  const auto set = ReadResumeSet(path);
  ASSERT_TRUE(set.ok()) << set.error().detail;
  EXPECT_EQ(set->skipped_lines, 3u);
  EXPECT_EQ(set->done, (std::set<std::string>{ResumeKey(written), ResumeKey(current)}));
  // The same module written from another file, or 1:0 for 0:16, is matched as a slot.
  EXPECT_EQ(set->done.count(ResumeKey(ReportTarget("127.0.0.1", 0, 1, "/fw/other.zpk"))), 0u);
  EXPECT_EQ(set->done.count(ResumeKey(ReportTarget("COM1:19200:5", 1, 0, "/fw/io.zpk"))), 1u);

  const auto missing = ReadResumeSet(temp.path() / "none.jsonl");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ReportFileErrorKind::kNotRead);
  EXPECT_EQ(missing.error().read, FileReadError::kMissing);
  EXPECT_NE(missing.error().detail.find("cannot read the report"), std::string::npos);
}

TEST(Console, PlainLinesForEveryTenPercent) {
  testing::CapturedStream err;
  FleetConsole console(err.file(), false, nullptr, nullptr, 1);
  // The path as the system writes it (with backslashes on Windows).
  const std::string firmware = (std::filesystem::path("fw") / "io.zpk").make_preferred().string();
  FlashTarget target = ReportTarget("127.0.0.1", 0, 1, firmware);
  console.TargetStarts(target);
  // A bar of 41 steps; a position set back or repeated adds no line.
  for (int64_t position = 0; position <= 41; ++position) {
    console.TargetProgress(target, position, 41);
    console.TargetProgress(target, position, 41);
  }
  TargetRecord record = RecordOf(target, TargetResult::kWritten);
  console.TargetEnds(target, record);
  console.Finish();
  const std::vector<std::string> lines = testing::Lines(err.Text());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "127.0.0.1:61682 module 0:1: begins (" + firmware + ")");
  for (int tenth = 1; tenth <= 10; ++tenth) {
    EXPECT_EQ(lines[static_cast<size_t>(tenth)],
              "127.0.0.1:61682 module 0:1: " + std::to_string(tenth * 10) + " %");
  }
  EXPECT_EQ(lines[11], "127.0.0.1:61682 module 0:1: written");
}

// One module's lines come from its run's views (phases, tenths, repeats)
// instead of its blocks; a plan's targets keep the lines of their blocks.
TEST(Console, OneModuleShowsItsRunsViews) {
  const auto view = [](FlashPhase phase, const char* text, int percent, uint32_t repeats) {
    ProgressView v{phase, text, percent, 7000, false};
    v.repeats = repeats;
    return v;
  };
  const std::vector<ProgressView> views = {
      view(FlashPhase::kOpening, "connecting to 127.0.0.1:61682", 0, 0),
      view(FlashPhase::kOpening, "connecting to 127.0.0.1:61682 (no answer: try 2 of 12)", 0, 1),
      view(FlashPhase::kWriting, "writing block 1 of 4", 3, 1),
      view(FlashPhase::kWriting, "writing block 2 of 4", 14, 1),
      view(FlashPhase::kClosing, "waiting for the module to restart (0 s of 5)", 18, 1),
      view(FlashPhase::kClosing, "waiting for the module to restart (1 s of 5)", 19, 1),
  };
  for (const size_t total : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(total);
    testing::CapturedStream err;
    FleetConsole console(err.file(), false, nullptr, nullptr, total);
    FlashTarget target = ReportTarget("127.0.0.1", 0, 1, "io.zpk");
    console.TargetStarts(target);
    console.TargetProgress(target, 0, 4);
    for (const ProgressView& v : views) {
      console.TargetView(target, v);
      if (v.phase == FlashPhase::kWriting) console.TargetProgress(target, 2, 4);
    }
    std::vector<std::string> lines = testing::Lines(err.Text());
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // "begins"
    const std::string label = "127.0.0.1:61682 module 0:1: ";
    if (total == 1) {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           label + "connecting to 127.0.0.1:61682    0 %  time left 0:07",
                           label + "connecting to 127.0.0.1:61682 (no answer: try 2 of 12)    0 "
                                   "%  time left 0:07",
                           label + "writing block 1 of 4    3 %  time left 0:07",
                           label + "writing block 2 of 4   14 %  time left 0:07",
                           label + "waiting for the module to restart (0 s of 5)   18 %  time "
                                   "left 0:07",
                       }));
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{label + "10 %", label + "20 %", label + "30 %",
                                                 label + "40 %", label + "50 %"}));
    }
  }
  // On a terminal the one module's bar carries the view's text.
  testing::CapturedStream err;
  FleetConsole console(err.file(), true, nullptr, nullptr, 1);
  FlashTarget target = ReportTarget("127.0.0.1", 0, 1, "io.zpk");
  console.TargetStarts(target);
  console.TargetView(target, views[4]);
  console.Finish();
  EXPECT_NE(err.Text().find("\r127.0.0.1:61682 module 0:1 [#####.........................] "
                            "waiting for the module to restart (0 s of 5)   18 %  time left 0:07"),
            std::string::npos)
      << err.Text();
}

TEST(Console, ABarOnATerminal) {
  testing::CapturedStream err;
  FleetConsole console(err.file(), true, nullptr, nullptr, 1);
  FlashTarget target = ReportTarget("127.0.0.1", 0, 1, "/fw/io.zpk");
  console.TargetStarts(target);
  for (int64_t position = 0; position <= 4; ++position) console.TargetProgress(target, position, 4);
  console.TargetEnds(target, RecordOf(target, TargetResult::kWritten));
  console.Finish();
  const std::string text = err.Text();
  EXPECT_NE(text.find("\r127.0.0.1:61682 module 0:1 [###############...............]  50 %  "
                      "block 2 of 4"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(" %\n"), std::string::npos) << text;
  EXPECT_NE(text.find("127.0.0.1:61682 module 0:1: written\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zentor::tool
