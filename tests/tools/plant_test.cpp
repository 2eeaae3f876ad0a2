// zentor-tool outdated in this process: simulated CPMs with modules of
// several families and versions against a catalog folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "tests/tools/fleet_rig.h"
#include "tools/plant_scan.h"

namespace zentor::testing {
namespace {

using nlohmann::json;

class PlantTest : public ToolRig {
 protected:
  // Two CPMs with modules of four families, and a third that answers but
  // is not ready.
  void StartPlant(bool with_not_ready = true) {
    std::vector<std::string> args = {
        "--cpm", "--module", "0:1", "--ident", "IO16 V2.00", "--module", "0:2", "--ident",
        "IO16 V2.03", "--module", "0:3", "--ident", "IO16 V3.00", "--module", "0:5", "--ident",
        "AO4 V1.00", "--cpm", "--module", "0:0", "--ident", "AI8 ANALOG V1.02", "--module",
        "0:4", "--ident", "DO8 V1.00", "--module", "0:6", "--ident", "IO16 DIGITAL", "--module",
        "0:7", "--short-ident", "20"};
    if (with_not_ready) args.insert(args.end(), {"--cpm", "--bad-ident-crc"});
    StartSim(args);
  }

  // IO16 2.03 is the newest of its family, AO4 has two images of one
  // version (neither is used), and one file does not convert.
  std::string MakeCatalog() {
    Firmware("fw/io16/io16-2.03.zpk", "IO16", "V2.03", 450, 1);
    Firmware("fw/io16/io16-1.00.zpk", "IO16", "V1.00", 450, 2);
    Firmware("fw/ai8-1.10.zpk", "AI8", "V1.10", 500, 3);
    Firmware("fw/ao4-a.zpk", "AO4", "V1.10", 450, 4);
    Firmware("fw/ao4-b.zpk", "AO4", "V1.10", 450, 5);
    WriteBytes(dir_ / "fw/broken.zpk", Bytes(20, 0x05));
    return (dir_ / "fw").string();
  }

  std::string FirmwarePath(const std::string& name) const {
    return (dir_ / "fw" / name).generic_string();
  }
};

TEST_F(PlantTest, OutdatedStatesOfEveryModule) {
  StartPlant();
  const std::string catalog = MakeCatalog();
  // CPMs from the arguments and from a file, each read once.
  WriteText(dir_ / "cpms.txt", "# the plant\n" + CpmText(2) + "\n\n" + CpmText(1) +
                                   "   # again\n  " + CpmText(3) + "\n");
  const CommandRun run = Command("outdated", {CpmText(1), "--cpms", (dir_ / "cpms.txt").string(),
                                              "--catalog", catalog, "--racks", "0", "--json"});
  EXPECT_EQ(run.code, 2) << run.err;
  const struct {
    int cpm;
    std::optional<int> rack, pos;
    const char* state;
    const char* target_version;  // "" for null
    const char* firmware;        // "" for null
  } expected[] = {
      {1, 0, 1, "outdated", "2.03", "io16/io16-2.03.zpk"},
      {1, 0, 2, "current", "2.03", "io16/io16-2.03.zpk"},
      {1, 0, 3, "newer", "2.03", "io16/io16-2.03.zpk"},
      {1, 0, 5, "no-firmware", "", ""},
      {2, 0, 0, "outdated", "1.10", "ai8-1.10.zpk"},
      {2, 0, 4, "no-firmware", "", ""},
      {2, 0, 6, "unknown-version", "2.03", "io16/io16-2.03.zpk"},
      {2, 0, 7, "unreadable", "", ""},
      {3, std::nullopt, std::nullopt, "unreachable", "", ""},
  };
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), std::size(expected)) << run.out;
  for (size_t k = 0; k < lines.size(); ++k) {
    const json row = json::parse(lines[k]);
    const auto& want = expected[k];
    const std::string where = Cpm(static_cast<size_t>(want.cpm)).FullName();
    EXPECT_EQ(row["cpm"], "127.0.0.1") << lines[k];
    EXPECT_EQ(row["port"], Cpm(static_cast<size_t>(want.cpm)).port) << lines[k];
    EXPECT_EQ(row["rack"], want.rack ? json(*want.rack) : json(nullptr)) << lines[k];
    EXPECT_EQ(row["pos"], want.pos ? json(*want.pos) : json(nullptr)) << lines[k];
    EXPECT_EQ(row["state"], want.state) << lines[k];
    EXPECT_EQ(row["target_version"],
              *want.target_version ? json(want.target_version) : json(nullptr))
        << lines[k];
    EXPECT_EQ(row["firmware"], *want.firmware ? json(FirmwarePath(want.firmware)) : json(nullptr))
        << lines[k];
    if (want.state == std::string("unreachable")) {
      EXPECT_NE(row["reason"].get<std::string>().find("the CPM at " + where + " answered, but"),
                std::string::npos)
          << lines[k];
    }
  }
  const json unknown = json::parse(lines[6]);
  EXPECT_EQ(unknown["ident"], "IO16 DIGITAL");
  EXPECT_EQ(unknown["family"], "IO16");
  EXPECT_EQ(unknown["version"], nullptr);
  EXPECT_EQ(json::parse(lines[4])["version"], "1.02");
  EXPECT_EQ(json::parse(lines[7])["ident"], nullptr);
  // The files that are not used are said, and nothing was written.
  EXPECT_NE(run.err.find("not used: " + FirmwarePath("ao4-a.zpk") + " (conflict"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("not used: " + FirmwarePath("broken.zpk") + " (broken"),
            std::string::npos)
      << run.err;
  for (const SimRecordLine& line : Record()) {
    EXPECT_NE(line.command, 0xA6) << "a write block to cpm " << line.cpm;
  }

  // The table: a row per module, the reason under a row that has one.
  const CommandRun table =
      Command("outdated", {CpmText(1), CpmText(3), "--catalog", catalog, "--racks", "0"});
  EXPECT_EQ(table.code, 2);
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 8u) << table.out;
  EXPECT_EQ(rows[0].rfind("cpm", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind(CpmText(1) + "  0:1   outdated     IO16 V2.00  IO16    2.00     2.03",
                          0),
            0u)
      << table.out;
  EXPECT_EQ(rows[5], "    the catalog has no usable file of the family 'AO4'") << table.out;
  EXPECT_EQ(rows[6].rfind(CpmText(3) + "  -     unreachable", 0), 0u) << table.out;
  EXPECT_EQ(rows[7].rfind("    the CPM at " + CpmText(3) + " answered, but", 0), 0u)
      << table.out;
}

// A CPM that nothing answers for is a row of its own; the CPM beside it is
// read, and the code says that one could not be reached.
TEST_F(PlantTest, OutdatedUnreachableCpmBesideAReachableOne) {
  StartSim({"--module", "0:1"});
  const std::string gone = CpmText(1);
  host_->Stop();
  host_.reset();
  StartSim({"--module", "0:1", "--ident", "IO16 V1.00"});
  // A CPM after the catalog's folders is still a CPM.
  const CommandRun run = Command("outdated", {gone, "--catalog", MakeCatalog(), CpmText(1),
                                              "--racks", "0", "--json"});
  EXPECT_EQ(run.code, 3) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  const json unreachable = json::parse(lines[0]);
  EXPECT_EQ(unreachable["state"], "unreachable");
  EXPECT_EQ(unreachable["rack"], nullptr);
  EXPECT_NE(unreachable["reason"].get<std::string>().find("nothing answers at " + gone), std::string::npos)
      << lines[0];
  EXPECT_EQ(json::parse(lines[1])["state"], "outdated") << lines[1];
}

// Every CPM read: 0 whatever the states; the approved list leaves the
// unlisted target out, so its family has no firmware.
TEST_F(PlantTest, OutdatedWithTheApprovedList) {
  StartSim({"--module", "0:1", "--ident", "IO16 V1.00"});
  const std::string catalog = MakeCatalog();
  const std::string listed = ReadText(FirmwarePath("io16/io16-1.00.zpk"));
  WriteText(dir_ / "approved.txt",
            Sha256Hex(std::vector<uint8_t>(listed.begin(), listed.end())) + "  io16-1.00.zpk\n");
  const CommandRun run =
      Command("outdated", {CpmText(1), "--catalog", catalog, "--racks", "0", "--approved",
                           (dir_ / "approved.txt").string(), "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const json row = json::parse(lines[0]);
  EXPECT_EQ(row["state"], "current");
  EXPECT_EQ(row["firmware"], FirmwarePath("io16/io16-1.00.zpk"));
  EXPECT_NE(run.err.find("not used: " + FirmwarePath("io16/io16-2.03.zpk") + " (unapproved"),
            std::string::npos)
      << run.err;

  // The catalog lists the file as unapproved, never a target.
  const CommandRun listing =
      Command("catalog", {catalog, "--approved", (dir_ / "approved.txt").string(), "--json"});
  EXPECT_EQ(listing.code, 0) << listing.err;
  for (const std::string& line : Lines(listing.out)) {
    const json file = json::parse(line);
    if (file["path"] == (dir_ / "fw/io16/io16-2.03.zpk").generic_string()) {
      EXPECT_EQ(file["state"], "unapproved") << line;
      EXPECT_EQ(file["target"], false) << line;
    }
    if (file["path"] == (dir_ / "fw/io16/io16-1.00.zpk").generic_string()) {
      EXPECT_EQ(file["target"], true) << line;
    }
  }
}

TEST_F(PlantTest, OutdatedUsageErrors) {
  const std::string catalog = MakeCatalog();
  WriteText(dir_ / "bad.txt", "127.0.0.1\n# fine\n10.0.0.300\n");
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--catalog", catalog}, "give the CPMs"},
      {{"127.0.0.1"}, "give the catalog's folders"},
      {{"127.0.0.1:0", "--catalog", catalog}, "'127.0.0.1:0' is no CPM"},
      {{"--cpms", (dir_ / "bad.txt").string(), "--catalog", catalog}, "bad.txt line 3: "},
      {{"--cpms", (dir_ / "none.txt").string(), "--catalog", catalog}, "cannot read the CPM list"},
      {{"127.0.0.1", "--catalog", catalog, "--racks", "5"}, "--racks: "},
      {{"127.0.0.1", "--catalog", catalog, "--jobs", "0"}, "--jobs needs a number from 1 to"},
      {{"127.0.0.1", "--catalog", catalog, "--bogus"}, "--bogus"},
  };
  for (const auto& c : cases) {
    const CommandRun run = Command("outdated", c.args);
    EXPECT_EQ(run.code, 64) << c.error;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("see zentor-tool outdated --help"), std::string::npos) << run.err;
  }
  // A catalog folder that cannot be read: nothing is read, 1.
  const CommandRun missing =
      Command("outdated", {"127.0.0.1", "--catalog", (dir_ / "nowhere").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot read the catalog folder"), std::string::npos) << missing.err;
}

// The JSON lines of an update: the module lines, then the target lines.
struct UpdateLines {
  std::vector<json> modules;
  std::vector<json> targets;
};
UpdateLines ParseUpdate(const std::string& out) {
  UpdateLines lines;
  for (const std::string& line : Lines(out)) {
    json object = json::parse(line);
    EXPECT_TRUE(object["kind"] == "module" || object["kind"] == "target") << line;
    (object["kind"] == "module" ? lines.modules : lines.targets).push_back(std::move(object));
  }
  return lines;
}

// "1:0:1" for each module line the update writes (CPM number by port).
std::vector<std::string> Written(const UpdateLines& lines, const std::vector<uint16_t>& ports) {
  std::vector<std::string> written;
  for (const json& module : lines.modules) {
    if (module["action"] != "write") continue;
    const auto port = module["port"].get<uint16_t>();
    const size_t number = std::find(ports.begin(), ports.end(), port) - ports.begin() + 1;
    written.push_back(std::to_string(number) + ":" + std::to_string(module["rack"].get<int>()) +
                      ":" + std::to_string(module["pos"].get<int>()));
  }
  return written;
}

size_t WriteBlocks(const std::vector<SimRecordLine>& record) {
  return static_cast<size_t>(std::count_if(record.begin(), record.end(), [](const auto& line) {
    return line.command == 0xA6;
  }));
}

// update --yes writes exactly the outdated modules, each verified, with the
// report and the history of a plan; a second update finds nothing to do.
TEST_F(PlantTest, UpdateWritesTheOutdatedModulesThenNothing) {
  StartPlant(false);
  const std::string catalog = MakeCatalog();
  const std::string report = (dir_ / "report.jsonl").string();
  const std::vector<std::string> args = {CpmText(1), CpmText(2), "--catalog", catalog,
                                         "--racks", "0", "--yes"};
  std::vector<std::string> first = args;
  first.insert(first.end(), {"--json", "--report", report});
  const CommandRun run = Command("update", first);
  EXPECT_EQ(run.code, 0) << run.err;
  const UpdateLines lines = ParseUpdate(run.out);
  EXPECT_EQ(Written(lines, {Cpm(1).port, Cpm(2).port}),
            (std::vector<std::string>{"1:0:1", "2:0:0"}));
  // Why each module is left.
  std::map<std::string, std::string> why;
  for (const json& module : lines.modules) {
    why[module["ident"].is_null() ? "-" : module["ident"].get<std::string>()] = module["why"];
  }
  const std::map<std::string, std::string> expected_why = {
      {"IO16 V2.00", ""},
      {"IO16 V2.03", "current"},
      {"IO16 V3.00", "newer than the catalog"},
      {"AO4 V1.00", "no firmware of its family"},
      {"AI8 ANALOG V1.02", ""},
      {"DO8 V1.00", "no firmware of its family"},
      {"IO16 DIGITAL", "identification names no version"},
      {"-", "identification not read"},
  };
  EXPECT_EQ(why, expected_why);

  ASSERT_EQ(lines.targets.size(), 2u) << run.out;
  for (const json& target : lines.targets) {
    EXPECT_EQ(target["result"], "written") << target;
    EXPECT_EQ(target["exit_code"], 0) << target;
  }
  // Verified: the identification read after the write names the target.
  std::set<std::string> after;
  for (const json& target : lines.targets) after.insert(target["ident_after"]);
  EXPECT_EQ(after, (std::set<std::string>{"IO16 V2.03", "AI8 V1.10"}));
  EXPECT_TRUE(Holds(1, 0, 1, FirmwarePath("io16/io16-2.03.zpk")));
  EXPECT_TRUE(Holds(2, 0, 0, FirmwarePath("ai8-1.10.zpk")));
  const std::vector<SimRecordLine> record = Record();
  EXPECT_EQ(WriteBlocks(record), WriteBlocks(WritesTo(record, 1, 1)) +
                                     WriteBlocks(WritesTo(record, 2, 0)));
  EXPECT_EQ(Lines(ReadText(report)).size(), 2u);
  EXPECT_EQ(Lines(ReadText(HistoryPath())).size(), 2u);

  const CommandRun second = Command("update", args);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("0 modules to write, 8 left."), std::string::npos) << second.out;
  EXPECT_EQ(WriteBlocks(Record()), WriteBlocks(record));
  EXPECT_EQ(Lines(ReadText(HistoryPath())).size(), 2u);
}

// A target that fails makes the update 4; the other CPM's module is still
// written, and the report names the failure.
TEST_F(PlantTest, UpdateWithAFailingTarget) {
  StartSim({"--cpm", "--module", "0:1", "--ident", "IO16 V1.00", "--nak-block", "2", "--cpm",
            "--module", "0:1", "--ident", "AI8 V1.00"});
  const std::string report = (dir_ / "report.jsonl").string();
  const CommandRun run = Command("update", {CpmText(1), CpmText(2), "--catalog", MakeCatalog(),
                                            "--racks", "0", "--yes", "--report", report});
  EXPECT_EQ(run.code, 4) << run.err;
  EXPECT_TRUE(Holds(2, 0, 1, FirmwarePath("ai8-1.10.zpk")));
  std::map<uint16_t, std::string> results;
  for (const std::string& line : Lines(ReadText(report))) {
    const json record = json::parse(line);
    results[record["port"].get<uint16_t>()] = record["result"];
  }
  EXPECT_EQ(results, (std::map<uint16_t, std::string>{{Cpm(1).port, "failed"},
                                                       {Cpm(2).port, "written"}}));
}

// A dry run and a written plan send no write; the plan runs with flash
// --plan as it is. The CPM that is not ready is left, and said in the code.
TEST_F(PlantTest, UpdateDryRunAndPlanWriteNothing) {
  StartPlant();
  const std::string catalog = MakeCatalog();
  const std::vector<std::string> plant = {CpmText(1), CpmText(2), CpmText(3), "--catalog",
                                          catalog, "--racks", "0"};
  const std::vector<uint16_t> ports = {Cpm(1).port, Cpm(2).port, Cpm(3).port};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> written;
  } cases[] = {
      {{"--dry-run"}, {"1:0:1", "2:0:0"}},
      {{"--dry-run", "--only", "AI8"}, {"2:0:0"}},
      {{"--dry-run", "--allow-reinstall"}, {"1:0:1", "1:0:2", "2:0:0"}},
      {{"--dry-run", "--allow-older", "--only", "IO16,DO8"}, {"1:0:1", "1:0:3"}},
      {{"--write-plan", (dir_ / "plan.csv").string()}, {"1:0:1", "2:0:0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = plant;
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    const CommandRun run = Command("update", args);
    EXPECT_EQ(run.code, 2) << c.args[0] << run.err;
    const UpdateLines lines = ParseUpdate(run.out);
    EXPECT_EQ(Written(lines, ports), c.written) << c.args.back();
    EXPECT_TRUE(lines.targets.empty()) << run.out;
    ASSERT_FALSE(lines.modules.empty());
    EXPECT_EQ(lines.modules.back()["state"], "unreachable");
    EXPECT_EQ(lines.modules.back()["action"], "leave");
  }
  EXPECT_EQ(WriteBlocks(Record()), 0u);
  EXPECT_FALSE(fs::exists(HistoryPath()));

  const CommandRun flash = Command("flash", {"--plan", (dir_ / "plan.csv").string()});
  EXPECT_EQ(flash.code, 0) << flash.err;
  EXPECT_TRUE(Holds(1, 0, 1, FirmwarePath("io16/io16-2.03.zpk")));
  EXPECT_TRUE(Holds(2, 0, 0, FirmwarePath("ai8-1.10.zpk")));
  const std::vector<SimRecordLine> record = Record();
  EXPECT_EQ(WriteBlocks(record), WriteBlocks(WritesTo(record, 1, 1)) +
                                     WriteBlocks(WritesTo(record, 2, 0)));
}

// Without a terminal to ask on, update needs --yes: 64 before anything is
// sent. On a terminal the answer decides.
TEST_F(PlantTest, UpdateAsksOnATerminal) {
  StartSim({"--module", "0:1", "--ident", "IO16 V1.00"});
  const std::vector<std::string> args = {CpmText(1), "--catalog", MakeCatalog(), "--racks", "0"};
  const CommandRun refused = Command("update", args);
  EXPECT_EQ(refused.code, 64);
  EXPECT_NE(refused.err.find("give --yes"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("see zentor-tool update --help"), std::string::npos) << refused.err;
  EXPECT_TRUE(Record().empty()) << "nothing is sent";

  terminal_input = "n\n";
  const CommandRun declined = Command("update", args);
  EXPECT_EQ(declined.code, 0) << declined.err;
  EXPECT_NE(declined.err.find("Write 1 modules? [y/N] "), std::string::npos) << declined.err;
  EXPECT_EQ(WriteBlocks(Record()), 0u);

  // An interruption before the writes begin: the plan starts no target.
  terminal_input = "y\n";
  const CommandRun interrupted = Command("update", args, [] { return 1; });
  EXPECT_EQ(interrupted.code, 130) << interrupted.err;
  EXPECT_EQ(WriteBlocks(Record()), 0u);

  const CommandRun agreed = Command("update", args);
  EXPECT_EQ(agreed.code, 0) << agreed.err;
  EXPECT_TRUE(Holds(1, 0, 1, FirmwarePath("io16/io16-2.03.zpk")));
}

}  // namespace
}  // namespace zentor::testing
