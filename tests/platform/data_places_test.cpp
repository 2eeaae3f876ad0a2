#include "platform/data_places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

// A system of given variables and existing paths.
struct FakeSystem {
  std::map<std::string, std::string> variables;
  std::set<std::string> paths;
  std::string account_home;

  PlacesSystem Places() const {
    PlacesSystem system;
    system.variable = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = variables.find(std::string(name));
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    system.exists = [this](const fs::path& path) { return paths.count(path.string()) != 0; };
    system.account_home = account_home;
    return system;
  }
};

using Folders = std::vector<fs::path>;

TEST(DataPlaces, InstalledLayoutUsesTheUsersFolders) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string account_home;
    const char* settings;
    const char* log;
    Folders firmware;
  };
  const Case cases[] = {
      {"XDG variables",
       {{"HOME", "/home/ann"},
        {"XDG_CONFIG_HOME", "/cfg"},
        {"XDG_STATE_HOME", "/st"},
        {"XDG_DATA_HOME", "/data"}},
       "",
       "/cfg/zentor/zentor.ini",
       "/st/zentor/zentor.log",
       {"/data/zentor/firmware", "/usr/share/zentor/firmware"}},
      {"fallbacks under HOME",
       {{"HOME", "/home/ann"}},
       "/home/other",
       "/home/ann/.config/zentor/zentor.ini",
       "/home/ann/.local/state/zentor/zentor.log",
       {"/home/ann/.local/share/zentor/firmware", "/usr/share/zentor/firmware"}},
      {"empty and relative values count as unset",
       {{"HOME", "/home/ann"},
        {"XDG_CONFIG_HOME", ""},
        {"XDG_STATE_HOME", "state"},
        {"XDG_DATA_HOME", "./data"}},
       "",
       "/home/ann/.config/zentor/zentor.ini",
       "/home/ann/.local/state/zentor/zentor.log",
       {"/home/ann/.local/share/zentor/firmware", "/usr/share/zentor/firmware"}},
      {"no HOME: the account's home",
       {{"HOME", ""}},
       "/home/acct",
       "/home/acct/.config/zentor/zentor.ini",
       "/home/acct/.local/state/zentor/zentor.log",
       {"/home/acct/.local/share/zentor/firmware", "/usr/share/zentor/firmware"}},
      {"no home at all, but the variables",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/st"}},
       "",
       "/cfg/zentor/zentor.ini",
       "/st/zentor/zentor.log",
       {"/usr/share/zentor/firmware"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system{c.variables, {"/usr/share/zentor"}, c.account_home};
    const DataPlaces places = FindDataPlaces("/usr/bin/zentor", system.Places());
    EXPECT_EQ(places.kind, PlacesKind::kInstalled) << places.reason;
    EXPECT_EQ(places.settings_file, fs::path(c.settings));
    EXPECT_EQ(places.log_file, fs::path(c.log));
    EXPECT_EQ(places.firmware_folders, c.firmware);
  }
}

TEST(DataPlaces, PortableBesideTheProgram) {
  struct Case {
    const char* name;
    const char* program;
    std::set<std::string> paths;
    std::map<std::string, std::string> variables;
    const char* reason_holds;
  };
  const Case cases[] = {
      {"a folder of its own",
       "/opt/tools/zentor",
       {"/opt/share/zentor"},
       {{"HOME", "/h"}},
       "does not lie in PREFIX/bin"},
      {"a bin folder without share/zentor",
       "/usr/local/bin/zentor",
       {"/usr/share/zentor"},
       {{"HOME", "/h"}},
       "does not lie in PREFIX/bin"},
      {"the marker file",
       "/usr/bin/zentor",
       {"/usr/share/zentor", "/usr/bin/zentor.portable"},
       {{"HOME", "/h"}},
       "/usr/bin/zentor.portable lies beside"},
      {"installed, but no home folder",
       "/usr/bin/zentor",
       {"/usr/share/zentor"},
       {},
       "no home folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system{c.variables, c.paths, ""};
    const DataPlaces places = FindDataPlaces(c.program, system.Places());
    const fs::path program(c.program);
    EXPECT_EQ(places.kind, PlacesKind::kPortable);
    EXPECT_EQ(places.settings_file, fs::path(program).replace_extension(".ini"));
    EXPECT_EQ(places.log_file, fs::path(program).replace_extension(".log"));
    EXPECT_EQ(places.firmware_folders,
              (Folders{program.parent_path(), program.parent_path() / "firmware"}));
    EXPECT_NE(places.reason.find(c.reason_holds), std::string::npos) << places.reason;
  }
}

TEST(DataPlaces, NamesFollowTheProgramFileInAPortableFolder) {
  const FakeSystem system;
  const DataPlaces places = FindDataPlaces("/opt/z/Zentor.exe", system.Places());
  EXPECT_EQ(places.settings_file, fs::path("/opt/z/Zentor.ini"));
  EXPECT_EQ(places.log_file, fs::path("/opt/z/Zentor.log"));
  // The marker follows the name too.
  const FakeSystem marked{{{"HOME", "/h"}}, {"/usr/share/zentor", "/usr/bin/zentor2.portable"}, ""};
  EXPECT_EQ(FindDataPlaces("/usr/bin/zentor2", marked.Places()).kind, PlacesKind::kPortable);
  EXPECT_EQ(FindDataPlaces("/usr/bin/zentor", marked.Places()).kind, PlacesKind::kInstalled);
}

TEST(DataPlaces, DescriptionNamesTheRuleAndEveryPlace) {
  const FakeSystem system{{{"HOME", "/home/ann"}}, {"/usr/share/zentor"}, ""};
  const std::string text = DescribeDataPlaces(FindDataPlaces("/usr/bin/zentor", system.Places()));
  EXPECT_EQ(text,
            "Files (installed: the program lies in /usr/bin beside /usr/share/zentor; a file "
            "/usr/bin/zentor.portable makes it portable):\n"
            "  settings  /home/ann/.config/zentor/zentor.ini\n"
            "  log       /home/ann/.local/state/zentor/zentor.log\n"
            "  firmware  /home/ann/.local/share/zentor/firmware\n"
            "            /usr/share/zentor/firmware\n");
}

TEST(DataPlaces, TheRealSystemSeesFilesAndVariables) {
  testing::TempDir dir("data_places");
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "share/zentor");
  const fs::path program = dir.path() / "bin/zentor";
  const PlacesSystem system = SystemPlaces();
  EXPECT_EQ(FindDataPlaces(program, system).kind, PlacesKind::kInstalled);
  testing::WriteText((dir.path() / "bin/zentor.portable").string(), "");
  EXPECT_EQ(FindDataPlaces(program, system).kind, PlacesKind::kPortable);
  ASSERT_TRUE(system.variable);
  EXPECT_EQ(system.variable("PATH"), std::optional<std::string>(std::getenv("PATH")));
  EXPECT_EQ(system.variable("ZENTOR_SURELY_UNSET_VARIABLE"), std::nullopt);
}

TEST(DataPlaces, FoldersMadePrivateOnlyWhenInstalled) {
  testing::TempDir dir("data_places");
  DataPlaces places;
  places.kind = PlacesKind::kInstalled;
  places.settings_file = dir.path() / "config/zentor/zentor.ini";
  places.log_file = dir.path() / "state/deeper/zentor/zentor.log";
  const DataFoldersResult made = MakeDataFolders(places);
  ASSERT_TRUE(made.ok()) << made.detail;
  for (const char* folder : {"config", "config/zentor", "state", "state/deeper/zentor"}) {
    const fs::perms mode = fs::status(dir.path() / folder).permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_all) << folder;
  }
  // Again: the folders are there, nothing to do.
  EXPECT_TRUE(MakeDataFolders(places).ok());

  // A file where a folder should be, which stops root too.
  testing::WriteText((dir.path() / "blocked").string(), "");
  places.log_file = dir.path() / "blocked/zentor/zentor.log";
  const DataFoldersResult blocked = MakeDataFolders(places);
  EXPECT_EQ(blocked.kind, DataFolderError::kNotAFolder);
  EXPECT_NE(blocked.detail.find("blocked"), std::string::npos) << blocked.detail;

  // A portable layout makes nothing.
  DataPlaces portable;
  portable.settings_file = dir.path() / "nowhere/zentor.ini";
  portable.log_file = dir.path() / "nowhere/zentor.log";
  EXPECT_TRUE(MakeDataFolders(portable).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

}  // namespace
}  // namespace zentor
