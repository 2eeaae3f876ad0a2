// The history of writes seen from zentor-tool: a plan of parallel targets
// appends one whole record per target, and 'zentor-tool history' picks the
// records by CPM, module, time and image, newest last.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/fleet_rig.h"
#include "update/run_history.h"

namespace zentor::testing {
namespace {

class HistoryTest : public ToolRig {
 protected:
  std::string Plan(const std::string& text) {
    const fs::path path = dir_ / "plan.csv";
    WriteText(path, text);
    return path.string();
  }
};

TEST_F(HistoryTest, EveryTargetOfAParallelPlanAppendsOneWholeRecord) {
  constexpr size_t kCpms = 8;
  std::vector<std::string> sim_args;
  for (size_t k = 0; k < kCpms; ++k) {
    sim_args.insert(sim_args.end(), {"--cpm", "--module", "0:1"});
  }
  // The last CPM's module refuses a block: its record says failed.
  sim_args.insert(sim_args.end(), {"--nak-block", "1"});
  StartSim(sim_args);
  const std::string firmware = Firmware("io.zpk", "ZSIM-IO16", "V1.00");
  std::string plan = "cpm,rack,pos,firmware\n";
  for (size_t k = 1; k <= kCpms; ++k) plan += CpmText(k) + ",0,1,io.zpk\n";
  const CommandRun run = Command("flash", {"--plan", Plan(plan), "--jobs", "8", "--log",
                                           (dir_ / "tool.log").string()});
  EXPECT_EQ(run.code, 4) << run.err;

  const std::string text = ReadText(HistoryPath());
  const HistoryReading reading = ReadHistory(text);
  EXPECT_TRUE(reading.notes.empty());
  ASSERT_EQ(reading.records.size(), kCpms) << text;
  std::set<std::string> cpms;
  for (const HistoryRecord& record : reading.records) {
    cpms.insert(record.cpm);
    EXPECT_EQ(record.host, "testhost");
    EXPECT_EQ(record.user, "tester");
    EXPECT_EQ(record.program, "zentor-tool");
    EXPECT_EQ(record.time, "2027-01-02T10:00:00Z");
    EXPECT_EQ(record.pos, 1u);
    EXPECT_EQ(record.firmware, fs::absolute(firmware).string());
    EXPECT_EQ(record.ident_before, "ZSIM-IO16 V1.00");
    const bool last = record.cpm == CpmText(kCpms);
    EXPECT_EQ(record.result, last ? "failed" : "written") << record.cpm;
    EXPECT_EQ(record.exit_code, last ? 4 : 0);
    EXPECT_EQ(record.reason.empty(), !last) << record.reason;
  }
  EXPECT_EQ(cpms.size(), kCpms);
}

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenWarnsOnceAndTheRunsGoOn) {
  StartSim({"--module", "0:1", "--module", "0:2"});
  Firmware("io.zpk", "ZSIM-IO16", "V1.00");
  fs::create_directory(dir_ / "folder");
  const std::string plan = Plan("cpm,rack,pos,firmware\n" + CpmText(1) + ",0,1,io.zpk\n" +
                                CpmText(1) + ",0,2,io.zpk\n");
  const CommandRun run =
      Command("flash", {"--plan", plan, "--history", (dir_ / "folder").string(), "--log",
                        (dir_ / "tool.log").string()});
  // Both targets are written, but a record of them was lost: not a success.
  EXPECT_EQ(run.code, 4) << run.err;
  size_t warnings = 0;
  for (size_t at = run.err.find("cannot be written"); at != std::string::npos;
       at = run.err.find("cannot be written", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << run.err;
  EXPECT_TRUE(Holds(1, 0, 2, (dir_ / "io.zpk").string()));
}

// A history of four records, one line cut short at its end.
class HistoryCommandTest : public ToolRig {
 protected:
  void SetUp() override {
    const auto line = [](const char* time, const char* cpm, unsigned pos, const char* sha,
                         const char* result) {
      HistoryRecord record;
      record.time = time;
      record.cpm = cpm;
      record.pos = pos;
      record.image_sha256 = sha;
      record.file_sha256 = std::string(64, 'f');
      record.result = result;
      record.firmware = "/fw/io.zpk";
      return HistoryLine(record) + "\n";
    };
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    // Two programs appended in parallel: not in time order.
    WriteText(HistoryPath(),
              line("2027-01-01T08:00:00Z", "127.0.0.1:61682", 1, a.c_str(), "written") +
                  line("2027-01-02T09:30:00Z", "127.0.0.1:61682", 2, b.c_str(), "failed") +
                  line("2027-01-02T09:00:00Z", "127.0.0.2:61682", 1, a.c_str(), "written") +
                  line("2026-12-31T23:59:59Z", "COM1:9600:5", 1, b.c_str(), "declined") +
                  "{\"time\":\"2027-01-03T");
  }

  // The times of the records the command prints as JSON lines.
  std::vector<std::string> Times(std::vector<std::string> args, std::string* err = nullptr) {
    args.push_back("--json");
    const CommandRun run = Command("history", args);
    EXPECT_EQ(run.code, 0) << run.err;
    if (err != nullptr) *err = run.err;
    std::vector<std::string> times;
    for (const std::string& line : Lines(run.out)) {
      times.push_back(nlohmann::json::parse(line)["time"].get<std::string>());
    }
    return times;
  }
};

TEST_F(HistoryCommandTest, PicksRecordsNewestLast) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> times;
  };
  const std::string a(64, 'a');
  const std::vector<Case> cases = {
      {{}, {"2026-12-31T23:59:59Z", "2027-01-01T08:00:00Z", "2027-01-02T09:00:00Z",
            "2027-01-02T09:30:00Z"}},
      {{"--cpm", "127.0.0.1"}, {"2027-01-01T08:00:00Z", "2027-01-02T09:30:00Z"}},
      {{"--cpm", "COM1:9600:5"}, {"2026-12-31T23:59:59Z"}},
      {{"--module", "0:1"}, {"2026-12-31T23:59:59Z", "2027-01-01T08:00:00Z",
                             "2027-01-02T09:00:00Z"}},
      {{"--cpm", "127.0.0.1", "--module", "0:2"}, {"2027-01-02T09:30:00Z"}},
      {{"--since", "2027-01-02"}, {"2027-01-02T09:00:00Z", "2027-01-02T09:30:00Z"}},
      {{"--since", "2027-01-02T09:15:00Z"}, {"2027-01-02T09:30:00Z"}},
      {{"--sha256", std::string(64, 'A')}, {"2027-01-01T08:00:00Z", "2027-01-02T09:00:00Z"}},
      {{"--sha256", std::string(64, 'f'), "--module", "0:2"}, {"2027-01-02T09:30:00Z"}},
      {{"--cpm", "127.0.0.3"}, {}},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Times(c.args, &err), c.times) << ::testing::PrintToString(c.args);
    EXPECT_NE(err.find("the last line is cut short"), std::string::npos) << err;
  }
}

TEST_F(HistoryCommandTest, TableShowsTheRecords) {
  const CommandRun run = Command("history", {"--module", "0:2"});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("time ", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("2027-01-02T09:30:00Z"), std::string::npos);
  EXPECT_NE(lines[1].find("127.0.0.1:61682  0:2"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("failed"), std::string::npos);
  EXPECT_NE(lines[1].find("bbbbbbbbbbbb "), std::string::npos) << lines[1];
}

TEST_F(HistoryCommandTest, RefusesValuesThatAreNone) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--since", "yesterday"},
           {"--since", "2027-1-2"},
           {"--sha256", "abc"},
           {"--sha256", std::string(64, 'g')},
           {"--cpm", "999.1.1.1"},
           {"--module", "9:1"},
       }) {
    const CommandRun run = Command("history", args);
    EXPECT_EQ(run.code, 64) << ::testing::PrintToString(args);
    EXPECT_TRUE(run.out.empty());
  }
  const CommandRun missing = Command("history", {"--history", (dir_ / "none.jsonl").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace zentor::testing
