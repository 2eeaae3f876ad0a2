// zentor-tool's flash and scan commands in this process, on the system's
// links over 127.0.0.1 and a pseudo-terminal, with a clock that never sleeps:
// a plan file with its report and --resume, a bad plan, JSON records, serial
// targets one after the other, and the scan of a CPM's slots.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "tests/support/env_var.h"
#include "tests/support/fake_clock.h"
#include "tests/tools/fleet_rig.h"
#include "platform/udp_socket.h"
#include "update/module_reading.h"
#include "tools/channel_jobs.h"
#include "update/tunnel.h"

namespace zentor::testing {
namespace {

using std::chrono::milliseconds;

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  for (const std::string& line : Lines(text)) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// Holds each worker's first wait until at_once workers are at work: the
// clock never sleeps, and one worker could otherwise end every CPM.
class WorkerGate {
 public:
  WorkerGate(ThreadClock& clock, size_t at_once) : clock_(clock), at_once_(at_once) {
    clock_.on_sleep = [this](milliseconds) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!working_.insert(std::this_thread::get_id()).second) return;
      all_working_.notify_all();
      all_working_.wait_for(lock, std::chrono::seconds(5),
                            [this] { return working_.size() >= at_once_; });
    };
  }
  ~WorkerGate() { clock_.on_sleep = nullptr; }
  WorkerGate(const WorkerGate&) = delete;
  WorkerGate& operator=(const WorkerGate&) = delete;

  // The workers that waited.
  size_t Working() {
    std::lock_guard<std::mutex> lock(mutex_);
    return working_.size();
  }

 private:
  ThreadClock& clock_;
  const size_t at_once_;
  std::mutex mutex_;
  std::condition_variable all_working_;
  std::set<std::thread::id> working_;
};

class CommandTest : public ToolRig {
 protected:
  std::string Plan(const std::string& text) {
    const fs::path path = dir_ / "plan.csv";
    WriteText(path, text);
    return path.string();
  }
  std::string ReportPath() const { return (dir_ / "report.jsonl").string(); }
  std::string LogPath() const { return (dir_ / "tool.log").string(); }
};

// A plan written in part: the report says what is done, and --resume writes
// only what is left; a target that failed is tried again.
TEST_F(CommandTest, ResumeWritesOnlyWhatIsLeft) {
  // The module at 0:2 of the second CPM refuses its first block, once.
  StartSim({"--ident", "IO16 V1.00", "--cpm", "--module", "0:1", "--module", "0:2", "--cpm",
            "--module", "0:1", "--module", "0:2", "--nak-block", "1"});
  Firmware("io.zpk", "IO16", "V2.00");
  const std::string header = "cpm,rack,pos,firmware\n";
  const std::string c1 = CpmText(1);
  const std::string c2 = CpmText(2);
  const std::string first = Plan(header + c1 + ",0,1,io.zpk\n" + c2 + ",0,2,io.zpk\n");
  const CommandRun one = Command("flash", {"--plan", first, "--report", ReportPath(), "--log",
                                           LogPath()});
  EXPECT_EQ(one.code, 4) << one.err;
  const size_t requests_before = Record().size();

  const std::string whole = Plan(header + c1 + ",0,1,io.zpk\n" + c1 + ",0,2,io.zpk\n" + c2 +
                                 ",0,1,io.zpk\n" + c2 + ",0,2,io.zpk\n");
  const CommandRun two = Command("flash", {"--plan", whole, "--resume", ReportPath(), "--report",
                                           ReportPath(), "--log", LogPath()});
  EXPECT_EQ(two.code, 0) << two.err;
  // Lines in the order the targets ended: the first run's two, then three.
  const std::vector<nlohmann::json> report = JsonLines(ReadText(ReportPath()));
  ASSERT_EQ(report.size(), 5u);
  std::multiset<std::pair<int, std::string>> runs[2];
  for (size_t k = 0; k < report.size(); ++k) {
    runs[k < 2 ? 0 : 1].emplace(report[k]["line"].get<int>(), report[k]["result"].get<std::string>());
  }
  EXPECT_EQ(runs[0], (std::multiset<std::pair<int, std::string>>{{2, "written"}, {3, "failed"}}));
  EXPECT_EQ(runs[1], (std::multiset<std::pair<int, std::string>>{
                         {3, "written"}, {4, "written"}, {5, "written"}}));
  const std::vector<SimRecordLine> record = Record();
  const std::vector<SimRecordLine> later(record.begin() + static_cast<long>(requests_before),
                                         record.end());
  EXPECT_TRUE(WritesTo(later, 1, 1).empty());
  EXPECT_FALSE(WritesTo(later, 1, 2).empty());
  EXPECT_FALSE(WritesTo(later, 2, 1).empty());
  EXPECT_FALSE(WritesTo(later, 2, 2).empty());
  // The summary lists the one done before.
  EXPECT_NE(two.out.find("2     " + c1 + "  0:1     done before"), std::string::npos) << two.out;
}

// A bad plan starts nothing: no request, no report, no log block.
TEST_F(CommandTest, ABadPlanStartsNothing) {
  StartSim({"--ident", "IO16 V1.00", "--module", "0:1"});
  Firmware("io.zpk", "IO16", "V2.00");
  const std::string plan = Plan("cpm,rack,pos,firmware\n" + CpmText(1) + ",0,1,io.zpk\n" +
                                CpmText(1) + ",9,1,io.zpk\n" + CpmText(1) + ",0,2,none.zpk\n");
  const CommandRun run = Command("flash", {"--plan", plan, "--report", ReportPath(), "--log",
                                           LogPath()});
  EXPECT_EQ(run.code, 64);
  EXPECT_NE(run.err.find("nothing started"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  line 3: module '9:1' is not RACK:POS"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  line 4: firmware file '"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_TRUE(Record().empty());
  EXPECT_FALSE(fs::exists(ReportPath()));
  EXPECT_FALSE(fs::exists(LogPath()));
}

// With --json the records are the only thing on standard output, as they end.
TEST_F(CommandTest, JsonRecordsOnStandardOutput) {
  StartSim({"--module", "0:1", "--ident", "IO16 V1.00"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  const CommandRun run = Command("flash", {file, "--cpm", CpmText(1), "--module", "0:1", "--json",
                                           "--log", LogPath()});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::vector<nlohmann::json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_EQ(lines[0]["result"], "written");
  EXPECT_EQ(lines[0]["ident_before"], "IO16 V1.00");
  EXPECT_EQ(lines[0]["firmware"], file);
  EXPECT_EQ(lines[0]["start"], "2026-12-24T06:00:00+00:00");
  EXPECT_NE(run.err.find("written"), std::string::npos);
  EXPECT_NE(run.err.find("line  cpm"), std::string::npos) << "the summary goes to standard error";
  // The log block of an unattended zentor run, in the file named by --log.
  const std::vector<std::string> log = Lines(ReadText(LogPath()));
  ASSERT_EQ(log.size(), 11u);
  EXPECT_EQ(log[3], file);
  EXPECT_EQ(log[6], "now    : IO16 V2.00");
  EXPECT_EQ(log[7], "result : Firmware write successful");
  EXPECT_EQ(log[8].rfind("target : ", 0), 0u) << log[8];
  EXPECT_EQ(lines[0]["ident_after"], "IO16 V2.00");
  // The file is its own image: one fingerprint for both, as sha256sum gives it.
  const std::string bytes = ReadText(file);
  const std::string sha256 =
      Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(log[9], "sha256 : " + sha256);
  EXPECT_EQ(lines[0]["file_sha256"], sha256);
  EXPECT_EQ(lines[0]["image_sha256"], sha256);
  EXPECT_TRUE(Holds(1, 0, 1, file));
}

// A HEX file with faults is refused before anything is sent, alone and in a
// plan; --ignore-hex-checksums writes one whose only faults are checksums,
// and the log and the report say it did.
TEST_F(CommandTest, HexFaultsRefuseTheFileBeforeAnythingIsSent) {
  // Once written, the module reports the file's firmware.
  StartSim({"--module", "0:1", "--ident", "IO16 V1.00", "--ident-after", "IO16 V2.00"});
  // Line 2's checksum byte is 0x00; the right one is 0xEF.
  const std::string sums = ":020000000102FB\n:02000400050600\n:00000001FF\n";
  WriteBytes(dir_ / "sums.zpk", MakeZpk(0x0400, "IO16", "V2.00", 0, sums));
  // Line 1 is cut short as well.
  WriteBytes(dir_ / "short.zpk", MakeZpk(0x0400, "IO16", "V2.00", 0, ":020000000102\n" + sums));
  const std::vector<std::string> one = {"--cpm", CpmText(1), "--module", "0:1", "--log", LogPath(),
                                        "--report", ReportPath()};
  const auto flash = [&](const std::string& file, std::vector<std::string> extra) {
    std::vector<std::string> args = {(dir_ / file).string()};
    args.insert(args.end(), one.begin(), one.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return Command("flash", args);
  };

  CommandRun run = flash("sums.zpk", {});
  EXPECT_EQ(run.code, 4);
  EXPECT_NE(run.err.find("HEX line 2: checksum 0x00 is wrong, the record's bytes need 0xEF (only "
                         "checksums are wrong: zentor-tool --ignore-hex-checksums writes the file "
                         "anyway)"),
            std::string::npos)
      << run.err;
  run = flash("short.zpk", {"--ignore-hex-checksums"});
  EXPECT_EQ(run.code, 4);
  EXPECT_NE(run.err.find("HEX line 1: record shorter than its byte count"), std::string::npos)
      << run.err;
  const std::string plan = Plan("cpm,rack,pos,firmware\n" + CpmText(1) + ",0,1,sums.zpk\n");
  run = Command("flash", {"--plan", plan, "--log", LogPath()});
  EXPECT_EQ(run.code, 64);
  EXPECT_NE(run.err.find("line 2: firmware file '"), std::string::npos) << run.err;
  EXPECT_TRUE(Record().empty()) << "a refused file sends nothing";
  for (const nlohmann::json& line : JsonLines(ReadText(ReportPath()))) {
    EXPECT_EQ(line["result"], "failed");
    EXPECT_EQ(line["allowed"], nlohmann::json::array());
  }

  run = flash("sums.zpk", {"--ignore-hex-checksums"});
  EXPECT_EQ(run.code, 0) << run.err;
  const Bytes memory = host_->WithCpm(0, [](sim::CpmSimulator& simulator) {
    const std::span<const uint8_t> all = simulator.Module(0, 1)->memory();
    return Bytes(all.begin(), all.begin() + 6);
  });
  EXPECT_EQ(memory, (Bytes{0x01, 0x02, 0xFF, 0xFF, 0x05, 0x06}));
  const std::vector<nlohmann::json> report = JsonLines(ReadText(ReportPath()));
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report.back()["result"], "written");
  EXPECT_EQ(report.back()["allowed"], nlohmann::json::array({"ignore-hex-checksums"}));
  const std::vector<std::string> log = Lines(ReadText(LogPath()));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "allowed : 1 HEX record with a wrong checksum (--ignore-hex-checksums)"),
            log.end());
  run = Command("flash", {"--plan", plan, "--log", LogPath(), "--ignore-hex-checksums"});
  EXPECT_EQ(run.code, 0) << run.err;
}

// A module of another family is refused with nothing written, alone, in a
// plan and in a dry run; --allow-other-family writes it and says so.
TEST_F(CommandTest, AnotherFamilyIsRefusedUnlessAllowed) {
  StartSim({"--module", "0:1", "--ident", "AI8 ANALOG V1.00", "--module", "0:2", "--ident",
            "IO16 V1.00"});
  const std::string file = Firmware("io.zpk", "IO16 DIGITAL", "V2.03");
  const std::string reason =
      "the file is for IO16 modules; the module runs AI8 (--allow-other-family writes it anyway)";
  CommandRun run = Command("flash", {file, "--cpm", CpmText(1), "--module", "0:1", "--log",
                                     LogPath(), "--report", ReportPath()});
  EXPECT_EQ(run.code, 4);
  EXPECT_NE(run.err.find("failed: " + reason), std::string::npos) << run.err;
  std::vector<nlohmann::json> report = JsonLines(ReadText(ReportPath()));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["reason"], reason);
  EXPECT_EQ(report[0]["exit_code"], 4);
  EXPECT_EQ(report[0]["ident_before"], "AI8 ANALOG V1.00");
  std::vector<std::string> log = Lines(ReadText(LogPath()));
  EXPECT_NE(std::find(log.begin(), log.end(), "result : Firmware write failed"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "reason : " + reason), log.end());

  // A plan writes the module of its own family and refuses the other; a dry
  // run says beforehand which one would be refused.
  const std::string plan = Plan("cpm,rack,pos,firmware\n" + CpmText(1) + ",0,1,io.zpk\n" +
                                CpmText(1) + ",0,2,io.zpk\n");
  run = Command("flash", {"--plan", plan, "--dry-run", "--log", LogPath()});
  EXPECT_EQ(run.code, 4);
  EXPECT_NE(run.out.find(reason), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("would-write"), std::string::npos) << run.out;
  run = Command("flash", {"--plan", plan, "--log", LogPath()});
  EXPECT_EQ(run.code, 4);
  EXPECT_TRUE(WritesTo(Record(), 1, 1).empty()) << "nothing written into the AI8 module";
  EXPECT_FALSE(WritesTo(Record(), 1, 2).empty());

  run = Command("flash", {file, "--cpm", CpmText(1), "--module", "0:1", "--log", LogPath(),
                          "--report", ReportPath(), "--allow-other-family"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Holds(1, 0, 1, file));
  report = JsonLines(ReadText(ReportPath()));
  EXPECT_EQ(report.back()["result"], "written");
  EXPECT_EQ(report.back()["allowed"], nlohmann::json::array({"allow-other-family"}));
  log = Lines(ReadText(LogPath()));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "allowed : the file is for IO16 modules; the module runs AI8 "
                      "(--allow-other-family)"),
            log.end());
}

// --approved: a listed file is written; one not listed, and any file when
// the list is missing or is no file, fails with nothing sent.
TEST_F(CommandTest, ApprovedListDecidesBeforeAnythingIsSent) {
  StartSim({"--module", "0:1", "--ident", "IO16 V1.00"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  const std::string text = ReadText(file);
  const std::string sha256 =
      Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  const fs::path other = dir_ / "other.approved";
  WriteText(other, "# QA\n" + std::string(64, 'a') + "  old.zpk\n");
  const fs::path folder = dir_ / "folder.approved";
  fs::create_directory(folder);
  struct Case {
    const char* name;
    fs::path list;
    const char* reason;  // "" for a written file
  };
  const Case cases[] = {
      {"not listed", other, "not on the approved list (sha256 "},
      {"missing", dir_ / "none.approved", "cannot be used"},
      {"a folder", folder, "cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRun run = Command("flash", {file, "--cpm", CpmText(1), "--module", "0:1",
                                             "--log", LogPath(), "--approved", c.list.string()});
    EXPECT_EQ(run.code, 4);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
  EXPECT_NE(Command("flash", {file, "--cpm", CpmText(1), "--module", "0:1", "--log", LogPath(),
                              "--approved", other.string()})
                .err.find("not on the approved list (sha256 " + sha256 + ")"),
            std::string::npos);
  EXPECT_TRUE(Record().empty()) << "nothing sent for a file that is not approved";

  const fs::path listed = dir_ / "qa.approved";
  WriteText(listed, std::string(64, 'a') + "  old.zpk\n" + sha256 + "  io.zpk\n");
  const CommandRun run = Command("flash", {file, "--cpm", CpmText(1), "--module", "0:1", "--log",
                                           LogPath(), "--approved", listed.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Holds(1, 0, 1, file));
}

// One module alone ends with the code of its run and says why on standard
// error: a file that is not there, a module that is not there.
TEST_F(CommandTest, OneModuleEndsWithTheCodeOfItsRun) {
  StartSim({"--ident", "IO16 V1.00", "--module", "0:1"});
  const std::string file = Firmware("io.zpk", "IO16", "V2.00");
  const CommandRun missing = Command(
      "flash", {"none.zpk", "--cpm", CpmText(1), "--module", "0:1", "--log", LogPath()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("File not exists."), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("failed: firmware file not found"), std::string::npos) << missing.err;
  // A path that begins with a slash names a file on every system; none is an
  // option written Windows' way.
  const CommandRun rooted = Command("flash", {"/no-such-folder/none.zpk", "--cpm", CpmText(1),
                                              "--module", "0:1", "--log", LogPath()});
  EXPECT_EQ(rooted.code, 1) << rooted.err;
  const CommandRun absent =
      Command("flash", {file, "--cpm", CpmText(1), "--module", "0:3", "--log", LogPath()});
  EXPECT_EQ(absent.code, 4);
  EXPECT_NE(absent.err.find("failed: no module at 0:3 (the CPM reports the slot empty)"),
            std::string::npos)
      << absent.err;
  // The bare name is found in the program's folder, as zentor finds it.
  const CommandRun bare =
      Command("flash", {"io.zpk", "--cpm", CpmText(1), "--module", "0:1", "--log", LogPath()});
  EXPECT_EQ(bare.code, 0) << bare.err;
}

// A plan ends by its table whatever its size: one target that fails makes it
// 4, not that target's code; the same module named on the command line keeps
// the code of its run (3: nothing answers on that port).
TEST_F(CommandTest, APlanOfOneFailedTargetEndsWithFour) {
  StartSim({"--module", "0:1"});
  const std::string silent = CpmText(1);
  host_->Stop();
  host_.reset();
  Firmware("io.zpk", "IO16", "V2.00");
  const std::string plan = Plan("cpm,rack,pos,firmware\n" + silent + ",0,1,io.zpk\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"a plan of one target", {"--plan", plan}, 4},
      {"one module", {"io.zpk", "--cpm", silent, "--module", "0:1"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", LogPath()});
    const CommandRun run = Command("flash", args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find("nothing answers at " + silent), std::string::npos) << run.err;
  }
}

// Serial targets: a plan's modules on one port one after the other, and one
// module from the command line.
TEST_F(CommandTest, TargetsOnOneSerialPortInTurn) {
#ifdef _WIN32
  GTEST_SKIP() << "the simulator's serial side needs a pseudo-terminal, which Windows does not "
                  "have; tests/cross runs zentor-tool.exe through COM1 against the Linux one";
#endif
  // Modules that keep their identification: the write is not verified.
  StartSim({"--serial", "--station", "5", "--ident", "AI8 V1.00", "--keep-ident", "--module",
            "0:1", "--module", "0:2"});
  SetEnvVar("ZENTOR_COM3", host_->link(0).c_str());
  const std::string file = Firmware("ai.zpk", "AI8", "V1.10", 250);
  const CommandRun plan =
      Command("flash", {"--plan",
                        Plan("cpm,rack,pos,firmware\nCOM3:19200:5,0,1,ai.zpk\n"
                             "COM3:19200:5,0,2,ai.zpk\n"),
                        "--log", LogPath(), "--verify"});
  EXPECT_EQ(plan.code, 4) << plan.err;
  EXPECT_NE(plan.err.find("line 2: COM3:19200:5 module 0:1: failed: the module reports 1.00 "
                          "after the write; the file is 1.10"),
            std::string::npos)
      << plan.err;
  EXPECT_TRUE(Holds(1, 0, 1, file));
  EXPECT_TRUE(Holds(1, 0, 2, file));
  EXPECT_FALSE(FindSlotOverlap(Record()));

  const CommandRun one = Command("flash", {file, "--cpm", "COM3:115200:5", "--module", "0:2",
                                           "--log", LogPath(), "--skip-current", "--no-verify"});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_NE(one.out.find("COM3:115200:5  0:2     written  AI8 V1.00"), std::string::npos)
      << one.out;
  UnsetEnvVar("ZENTOR_COM3");
}

// A plan works every CPM at once unless --jobs asks for fewer, and fewer
// again, said in one line, when the open-file limit has no room for them:
// then the CPMs go in waves and every module is still written.
TEST_F(CommandTest, EveryCpmAtOnceOrInWavesWhenFilesAreShort) {
  constexpr size_t kCpms = 10;
  std::vector<std::string> sim = {"--ident", "IO16 V1.00"};
  for (size_t k = 0; k < kCpms; ++k) sim.insert(sim.end(), {"--cpm", "--module", "0:1"});
  StartSim(sim);
  Firmware("io.zpk", "IO16", "V2.00");
  std::string text = "cpm,rack,pos,firmware\n";
  for (size_t k = 1; k <= kCpms; ++k) text += CpmText(k) + ",0,1,io.zpk\n";
  const std::string plan = Plan(text);
  constexpr size_t kRoomForThree = tool::kReservedFiles + 3 * tool::kFilesPerWritingChannel;
  const struct {
    std::vector<std::string> jobs;
    std::optional<size_t> files;
    size_t at_once;
    std::string note;
  } cases[] = {
      {{}, std::nullopt, kCpms, ""},
      {{}, 20000, kCpms, ""},
      {{"--jobs", "4"}, 20000, 4, ""},
      {{}, kRoomForThree, 3,
       "zentor-tool flash: 3 of 10 channels at once, the others in waves: this system lets the "
       "program open 85 files, and each channel needs up to 7 beside 64 kept for the program\n"},
      {{"--jobs", "2"}, kRoomForThree, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_once);
    FixedFileLimit limit(c.files);
    open_files_ = c.files ? &limit : nullptr;
    WorkerGate gate(clock_, c.at_once);
    const std::string report = (dir_ / ("report" + std::to_string(c.at_once) + ".jsonl")).string();
    fs::remove(report);
    std::vector<std::string> args = {"--plan", plan, "--log", LogPath(), "--report", report};
    args.insert(args.end(), c.jobs.begin(), c.jobs.end());
    const CommandRun run = Command("flash", args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(gate.Working(), c.at_once);
    const std::string note = run.err.substr(0, run.err.find('\n') + 1);
    EXPECT_EQ(note.rfind("zentor-tool flash: ", 0) == 0 ? note : "", c.note) << run.err;
    const std::vector<nlohmann::json> records = JsonLines(ReadText(report));
    ASSERT_EQ(records.size(), kCpms);
    for (const nlohmann::json& record : records) EXPECT_EQ(record["result"], "written") << record;
  }
  for (size_t k = 1; k <= kCpms; ++k) EXPECT_TRUE(Holds(k, 0, 1, (dir_ / "io.zpk").string())) << k;
}

// The scan of every slot of racks 0 to 4 against the simulator: each slot
// once, 0:16 shown as 1:0, the last slot as 4:16.
TEST_F(CommandTest, ScanReadsEverySlotOnce) {
  StartSim({"--module", "0:1", "--ident", "IO16 V1.00", "--module", "1:0", "--ident",
            "AI8 V1.10", "--module", "4:16", "--ident", "DO8 V3.00", "--module", "2:5",
            "--layout", "0x07", "--module", "3:3", "--short-ident", "10"});
  const CommandRun table = Command("scan", {CpmText(1)});
  EXPECT_EQ(table.code, 0) << table.err;
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 3u + 81u) << table.out;
  EXPECT_EQ(lines[0], "cpm       : " + CpmText(1));
  EXPECT_EQ(lines[1], "CPU type  : B");
  EXPECT_EQ(lines[2], "rack  pos  module");
  EXPECT_EQ(lines[3], "0     0    (empty)");
  EXPECT_EQ(lines[4], "0     1    IO16 V1.00");
  EXPECT_EQ(lines[3 + 16], "1     0    AI8 V1.10");
  EXPECT_EQ(lines[3 + 37], "2     5    error ident");
  EXPECT_EQ(lines[3 + 51], "3     3    (unreadable: an answer of 10 bytes)");
  EXPECT_EQ(lines[3 + 80], "4     16   DO8 V3.00");

  // Read-only: the identification prepare and read, one prepare per slot.
  std::vector<int> prepares(81, 0);
  for (const SimRecordLine& line : Record()) {
    EXPECT_NE(line.service, 0x09);
    if (!line.command) continue;
    EXPECT_TRUE(*line.command == 0x05 || *line.command == 0x95) << *line.command;
    if (*line.command == 0x05) ++prepares.at(static_cast<size_t>(*line.slot));
  }
  EXPECT_EQ(prepares, std::vector<int>(81, 1));

  const CommandRun json = Command("scan", {CpmText(1), "--racks", "1-2", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["cpu_type"], "B");
  ASSERT_EQ(object["slots"].size(), 33u);
  EXPECT_EQ(object["slots"][0]["slot"], 16);
  EXPECT_EQ(object["slots"][0]["ident"], "AI8 V1.10");
  EXPECT_EQ(object["slots"][1]["state"], "empty");
  EXPECT_EQ(object["slots"][32]["rack"], 2);
  EXPECT_EQ(object["slots"][32]["pos"], 16);
}

// Several CPMs are scanned at once (up to --jobs, fewer when the open files
// are short), their tables in the order given; one that does not answer is
// said on standard error and sets the code, the others are still shown.
TEST_F(CommandTest, ScanOfSeveralCpmsAtOnce) {
  StartSim({"--cpm", "--module", "0:1", "--ident", "IO16 V1.00", "--cpm", "--module", "0:2",
            "--ident", "AI8 V1.10", "--cpm", "--module", "0:3", "--ident", "DO8 V3.00"});
  // A port nothing listens on: the CPM there cannot be reached.
  UdpSocket probe;
  ASSERT_EQ(probe.Open(), 0);
  ASSERT_EQ(probe.Bind("127.0.0.1", 0), 0);
  const std::string dead = "127.0.0.1:" + std::to_string(probe.LocalPort());
  probe.Close();
  const struct {
    std::vector<std::string> options;
    bool with_dead;  // waiting for it takes seconds of the link's repeats on some systems
    std::optional<size_t> files;
    size_t at_once;
    std::string note;
  } cases[] = {
      {{}, false, std::nullopt, 3, ""},
      {{"--jobs", "1"}, false, std::nullopt, 1, ""},
      {{"--json"}, true, tool::kReservedFiles + 2, 2,
       "zentor-tool scan: 2 of 4 channels at once, the others in waves: this system lets the "
       "program open 66 files, and each channel needs up to 1 beside 64 kept for the program\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_once);
    FixedFileLimit limit(c.files);
    open_files_ = c.files ? &limit : nullptr;
    WorkerGate gate(clock_, c.at_once);
    std::vector<std::string> args = {CpmText(1), CpmText(2), CpmText(3)};
    if (c.with_dead) args.insert(args.begin() + 1, dead);
    args.insert(args.end(), {"--racks", "0-0"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandRun run = Command("scan", args);
    EXPECT_EQ(run.code, c.with_dead ? 3 : 0) << run.err;
    EXPECT_EQ(gate.Working(), c.at_once);
    const std::vector<std::string> err = Lines(run.err);
    ASSERT_EQ(err.size(), (c.note.empty() ? 0u : 1u) + (c.with_dead ? 1u : 0u)) << run.err;
    if (!c.note.empty()) {
      EXPECT_EQ(err.front() + "\n", c.note);
    }
    if (c.with_dead) {
      EXPECT_EQ(err.back().rfind("zentor-tool scan: nothing answers at " + dead + " (", 0), 0u)
          << run.err;
    }
    const bool json = !c.options.empty() && c.options.front() == "--json";
    if (json) {
      const std::vector<nlohmann::json> objects = JsonLines(run.out);
      ASSERT_EQ(objects.size(), 3u) << run.out;
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(objects[k]["port"], host_->port(k)) << k;
        EXPECT_EQ(objects[k]["slots"][k + 1]["state"], "module") << k;
      }
    } else {
      const std::vector<std::string> lines = Lines(run.out);
      // Three tables of 3 + 17 lines with a blank line between them.
      ASSERT_EQ(lines.size(), 3u * 20u + 2u) << run.out;
      EXPECT_EQ(lines[0], "cpm       : " + CpmText(1));
      EXPECT_EQ(lines[4], "0     1    IO16 V1.00");
      EXPECT_EQ(lines[20], "");
      EXPECT_EQ(lines[21], "cpm       : " + CpmText(2));
      EXPECT_EQ(lines[26], "0     2    AI8 V1.10");
      EXPECT_EQ(lines[42], "cpm       : " + CpmText(3));
      EXPECT_EQ(lines[48], "0     3    DO8 V3.00");
    }
  }
}

// A CPM that leaves a message to an empty slot unanswered: such a slot costs
// one answer wait, not the link's repeats; a CPM that stops answering ends
// the scan as not reachable.
class SilentSlotScan : public ::testing::Test {
 protected:
  SilentSlotScan() : simulator_(Config(), clock_) {
    sim::SimModuleConfig module;
    module.rack = 0;
    module.position = 3;
    simulator_.AddModule(module);
    links_.clock = &clock_;
    links_.make_socket = sim::InProcessSocketFactory(simulator_, clock_);
  }
  static sim::CpmConfig Config() {
    sim::CpmConfig config;
    config.empty_slot = sim::EmptySlotAnswer::kSilent;
    return config;
  }
  ScanResult Scan() {
    return ScanRacks(*ParseCpmLink("127.0.0.1"), RackRange{0, 0},
                           links_, clock_);
  }

  FakeClock clock_;
  sim::CpmSimulator simulator_;
  LinkServices links_;
};

TEST_F(SilentSlotScan, AnEmptySlotCostsOneAnswerWait) {
  const ScanResult scan = Scan();
  ASSERT_TRUE(scan.result.ok()) << FlashResultText(scan.result, {});
  ASSERT_EQ(scan.slots.size(), 17u);
  size_t tunnel_requests = 0;
  for (const sim::ReceivedRequest& request : simulator_.requests()) {
    if (request.service == 0x30) ++tunnel_requests;
  }
  // 16 silent slots with one prepare each; the module's prepare and read.
  EXPECT_EQ(tunnel_requests, 16u + 2u);
  for (const SlotReading& slot : scan.slots) {
    EXPECT_EQ(slot.state, slot.slot == 3 ? SlotState::kModule : SlotState::kSilent)
        << slot.slot;
  }
  // Every request the CPM saw carries the number after the one before: the
  // link takes no number for a repeat it does not send.
  const std::vector<sim::ReceivedRequest>& requests = simulator_.requests();
  ASSERT_FALSE(requests.empty());
  for (size_t k = 1; k < requests.size(); ++k) {
    EXPECT_EQ(requests[k].request_number, requests[k - 1].request_number + 1) << k;
  }
  // From one silent slot's prepare to the next: one answer wait, the CPM's
  // answer to the status request, the tunnel's pause. No pause for repeats.
  std::vector<const sim::ReceivedRequest*> prepares;  // of the silent slots
  for (const sim::ReceivedRequest& request : requests) {
    if (request.service == 0x30 && request.slot && *request.slot != 3) {
      prepares.push_back(&request);
    }
  }
  ASSERT_EQ(prepares.size(), 16u);
  for (size_t k = 1; k < prepares.size(); ++k) {
    if (*prepares[k]->slot != *prepares[k - 1]->slot + 1) continue;  // the module between
    EXPECT_EQ(milliseconds(prepares[k]->tick - prepares[k - 1]->tick),
              milliseconds(1000) + kTunnelPauseMs)
        << "slot " << int(*prepares[k]->slot);
  }
}

TEST_F(SilentSlotScan, ACpmThatStopsAnsweringEndsTheScan) {
  sim::FaultRule silent;
  silent.kind = sim::FaultKind::kDropRequest;
  silent.first = 12;
  simulator_.SetFaults({silent});
  const ScanResult scan = Scan();
  EXPECT_EQ(scan.result.outcome, FlashOutcome::kLinkLost);
  EXPECT_LT(scan.slots.size(), 17u);
}

}  // namespace
}  // namespace zentor::testing
