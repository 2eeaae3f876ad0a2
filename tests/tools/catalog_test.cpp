// zentor-tool catalog in this process: the states of a folder of firmware
// files and the target of each family.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/fleet_rig.h"
#include "update/firmware_catalog.h"

namespace zentor::testing {
namespace {

class CatalogTest : public ToolRig {};

TEST_F(CatalogTest, StatesAndTargets) {
  Firmware("plant/io-1.00.zpk", "IO16", "V1.00");
  Firmware("plant/new/io-2.00.zpk", "IO16", "V2.00", 450, 2);
  Firmware("plant/new/copy/io-2.00.zpk", "IO16", "V2.00", 450, 2);  // the same image
  // 2.3 is 2.03: two images of one version, so neither is used and the
  // older file is the family's target.
  Firmware("plant/ai-2.03.zpk", "AI8", "V2.03", 450, 3);
  Firmware("plant/ai-2.3.ZPK", "AI8", "2.3", 450, 4);
  Firmware("plant/ai-1.10.zpk", "AI8", "V1.10", 450, 5);
  Firmware("plant/do.zpk", "DO8", "X", 450, 6);  // names no version
  WriteBytes(dir_ / "plant/short.zpk", Bytes(20, 0x05));
  WriteBytes(dir_ / "plant/hex.zpk", MakeZpk(0x0400, "AO4", "V1.00", 0, ":0100000001FF\n"));
  WriteText(dir_ / "plant/notes.txt", "not firmware");

  const std::string folder = (dir_ / "plant").string();
  const CommandRun run = Command("catalog", {folder, "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  struct Row {
    std::string state;
    bool target;
    std::string family;
    std::string version;
  };
  std::map<std::string, Row> rows;
  std::map<std::string, nlohmann::json> objects;
  for (const std::string& line : Lines(run.out)) {
    const nlohmann::json object = nlohmann::json::parse(line);
    const std::string name = object["path"].get<std::string>().substr(folder.size() + 1);
    rows[name] = {object["state"], object["target"], object["family"],
                  object["version"].is_null() ? "-" : object["version"].get<std::string>()};
    objects[name] = object;
  }
  const std::map<std::string, Row> expected = {
      {"ai-1.10.zpk", {"ok", true, "AI8", "1.10"}},
      {"ai-2.03.zpk", {"conflict", false, "AI8", "2.03"}},
      {"ai-2.3.ZPK", {"conflict", false, "AI8", "2.3"}},
      {"do.zpk", {"ok", false, "DO8", "-"}},
      {"hex.zpk", {"broken", false, "AO4", "1.00"}},
      {"io-1.00.zpk", {"ok", false, "IO16", "1.00"}},
      {"new/copy/io-2.00.zpk", {"ok", true, "IO16", "2.00"}},
      {"new/io-2.00.zpk", {"ok", false, "IO16", "2.00"}},
      {"short.zpk", {"broken", false, "", "-"}},
  };
  ASSERT_EQ(rows.size(), expected.size()) << run.out;
  for (const auto& [name, row] : expected) {
    const Row& got = rows[name];
    EXPECT_EQ(got.state, row.state) << name;
    EXPECT_EQ(got.target, row.target) << name;
    EXPECT_EQ(got.family, row.family) << name;
    EXPECT_EQ(got.version, row.version) << name;
  }
  EXPECT_EQ(objects["hex.zpk"]["reason"].get<std::string>().rfind("HEX line 1: ", 0), 0u)
      << objects["hex.zpk"] << ": the conversion's own reason";
  EXPECT_EQ(objects["short.zpk"]["image_size"], 0);
  EXPECT_EQ(objects["io-1.00.zpk"]["image_size"], 450);
  EXPECT_EQ(objects["io-1.00.zpk"]["ident"], "IO16 V1.00");
  EXPECT_NE(objects["ai-2.03.zpk"]["reason"].get<std::string>().find("ai-2.3.ZPK"),
            std::string::npos);

  // The table: the target marked, a reason under its file; a folder that
  // is not there is said and the rest is listed.
  const CommandRun table = Command("catalog", {folder, (dir_ / "none").string()});
  EXPECT_EQ(table.code, 1);
  EXPECT_NE(table.err.find("cannot read " + (dir_ / "none").string()), std::string::npos)
      << table.err;
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("state        family  version    size  ident       file", 0), 0u)
      << lines[0];
  // Paths are listed with '/' on every system.
  EXPECT_NE(table.out.find("ok *         AI8     1.10        450  AI8 V1.10   " +
                           fs::path(folder).generic_string() + "/ai-1.10.zpk"),
            std::string::npos)
      << table.out;
  EXPECT_EQ(Command("catalog", {}).code, 64);
}

// Each folder given is read with its subfolders, and a file reached through
// two of them is listed once.
TEST_F(CatalogTest, FoldersOverlap) {
  Firmware("a/b/io.zpk", "IO16", "V1.00");
  Firmware("a/ai.zpk", "AI8", "V1.00");
  const std::vector<std::string> folders = {(dir_ / "a").string(), (dir_ / "a/b").string()};
  const Catalog catalog = ReadCatalog(folders);
  ASSERT_EQ(catalog.entries.size(), 2u);
  EXPECT_TRUE(catalog.problems.empty());
  ASSERT_NE(catalog.Target("IO16"), nullptr);
  EXPECT_EQ(catalog.Target("IO16")->path, (dir_ / "a/b/io.zpk").generic_string());
  EXPECT_EQ(catalog.Target("DO8"), nullptr);
}

// A module's identification against the catalog's target of its family:
// the family compared exactly, versions number by number.
TEST_F(CatalogTest, ModuleAgainstTheTarget) {
  Firmware("c/io-2.03.zpk", "IO16", "V2.03");
  Firmware("c/io-1.00.zpk", "IO16", "V1.00", 450, 2);
  Firmware("c/ai.zpk", "AI8", "V1.10", 450, 3);
  const std::vector<std::string> folders = {(dir_ / "c").string()};
  const Catalog catalog = ReadCatalog(folders);
  const struct {
    const char* ident;
    ModuleStanding standing;
    const char* target;  // the target's file name, or ""
  } cases[] = {
      {"IO16 DIGITAL V2.00", ModuleStanding::kOutdated, "io-2.03.zpk"},
      {"IO16 V2.3", ModuleStanding::kCurrent, "io-2.03.zpk"},
      {"IO16 DIGITAL 2.03", ModuleStanding::kCurrent, "io-2.03.zpk"},
      {"IO16 V2.10", ModuleStanding::kNewer, "io-2.03.zpk"},
      {"IO16 DIGITAL", ModuleStanding::kUnknownVersion, "io-2.03.zpk"},
      {"AI8 ANALOG V1.9", ModuleStanding::kOutdated, "ai.zpk"},
      {"io16 V1.00", ModuleStanding::kNoFirmware, ""},
      {"DO8 V3.00", ModuleStanding::kNoFirmware, ""},
      {"", ModuleStanding::kNoFirmware, ""},
  };
  for (const auto& c : cases) {
    const ModuleComparison comparison = CompareWithCatalog(catalog, c.ident);
    EXPECT_EQ(comparison.standing, c.standing) << c.ident;
    EXPECT_EQ(comparison.target ? fs::path(comparison.target->path).filename().string() : "",
              c.target)
        << c.ident;
  }
}

}  // namespace
}  // namespace zentor::testing
