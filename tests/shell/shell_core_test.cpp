// The parts of the program that need no window: settings file, command line,
// file search, version record, port choice and the terminal progress line.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/trace.h"
#include "base/version_info.h"
#include "shell/command_line.h"
#include "shell/settings.h"
#include "shell/terminal_progress.h"
#include "shell/window_bar.h"
#include "shell/window_place.h"
#include "tests/support/temp_stream.h"
#include "tests/support/test_files.h"
#include "update/file_search.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::Lines;
using testing::ReadText;
using testing::WriteText;

// A fresh folder for one test.
class TempDir : public testing::TempDir {
 public:
  TempDir() : testing::TempDir("shell_core") {}
};

[[maybe_unused]] std::vector<std::string> DirEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// ---------------------------------------------------------------- settings

TEST(Settings, MissingFileGivesTheDefaults) {
  TempDir dir;
  const SettingsValues values = LoadSettings(dir.File("zentor.ini"), kFactoryDefaultIp);
  EXPECT_TRUE(values.ip_history.empty());
  EXPECT_EQ(values.rack, 0);
  EXPECT_EQ(values.position, 0);
  EXPECT_EQ(values.port_text, "61682");
  EXPECT_FALSE(values.use_port);
  EXPECT_EQ(values.flash_file, "");
  EXPECT_EQ(values.ip_address, kFactoryDefaultIp);
}

// Settings files that are none of ours read as missing, with a trace line,
// and are never written over: a link to /dev/zero (which once ended an
// unattended run with exit 0 and no run), a pipe (which blocked for ever), a
// file of many megabytes.
TEST(Settings, FileThatIsNoSettingsFileReadsAsMissing) {
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  const std::string big = "[SETUP]\nLastRACK=3\n" + std::string(kSettingsMaxBytes, ';');
  const std::vector<std::function<void()>> makers = {
#ifndef _WIN32
      [&] { fs::create_symlink("/dev/zero", path); },
      [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
#endif
      [&] { WriteText(path, big); },
  };
  for (const auto& make : makers) {
    fs::remove(path);
    make();
    std::vector<std::string> trace;
    SettingsValues values;
    {
      ScopedTraceCapture capture([&trace](std::string_view line) { trace.emplace_back(line); });
      values = LoadSettings(path, kFactoryDefaultIp);
    }
    EXPECT_EQ(values.rack, 0);
    EXPECT_EQ(values.ip_address, kFactoryDefaultIp);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].rfind("{QXR} [WAR] Settings " + path + " : ", 0), 0u) << trace[0];
    const SettingsWriteResult saved = SaveSettings(path, values);
    EXPECT_EQ(saved.kind, SettingsWriteError::kNotRead);
    EXPECT_NE(saved.detail.find("cannot be read"), std::string::npos) << saved.detail;
  }
  EXPECT_EQ(ReadText(path), big) << "the big file was not written over";
}

struct SettingsCase {
  const char* name;
  const char* file;
  std::vector<std::string> history;
  int32_t rack;
  int32_t position;
  const char* port;
  bool use_port;
  const char* flash_file;
  const char* ip;
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsLoad : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsLoad, ReadsTheValues) {
  const SettingsCase& c = GetParam();
  const SettingsValues values = ParseSettingsText(c.file, kFactoryDefaultIp);
  EXPECT_EQ(values.ip_history, c.history);
  EXPECT_EQ(values.rack, c.rack);
  EXPECT_EQ(values.position, c.position);
  EXPECT_EQ(values.port_text, c.port);
  EXPECT_EQ(values.use_port, c.use_port);
  EXPECT_EQ(values.flash_file, c.flash_file);
  EXPECT_EQ(values.ip_address, c.ip);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        SettingsCase{
            "AllKeys",
            "[SETUP]\nLastRACK=3\nLastPOS=12\nLastPort=1234\nUsePort=1\n"
            "LastFile=firmware/a.zpk\nLastIP=127.0.0.1\n[LastIP]\n0=203.0.113.11\n1=127.0.0.1\n",
            {"203.0.113.11", "127.0.0.1"},
            3,
            12,
            "1234",
            true,
            "firmware/a.zpk",
            "127.0.0.1"},
        SettingsCase{"HistoryWithAGap",
                     "[LastIP]\n0=198.51.100.5\n2=198.51.100.7\n",
                     {"198.51.100.5", ""},
                     0,
                     0,
                     "61682",
                     false,
                     "",
                     kFactoryDefaultIp},
        SettingsCase{"UsePortFiveChecks",
                     "[SETUP]\nUsePort=5\n",
                     {},
                     0,
                     0,
                     "61682",
                     true,
                     "",
                     kFactoryDefaultIp},
        SettingsCase{"RackAndPositionClamped",
                     "[SETUP]\nLastRACK=7\nLastPOS=-3\n",
                     {},
                     4,
                     0,
                     "61682",
                     false,
                     "",
                     kFactoryDefaultIp},
        SettingsCase{"PositionAboveRange",
                     "[SETUP]\nLastPOS=17\n",
                     {},
                     0,
                     16,
                     "61682",
                     false,
                     "",
                     kFactoryDefaultIp},
        SettingsCase{"NotDecimalGivesDefault",
                     "[SETUP]\nLastRACK=0x2\nLastPOS=two\nUsePort=yes\n",
                     {},
                     0,
                     0,
                     "61682",
                     false,
                     "",
                     kFactoryDefaultIp},
        SettingsCase{"PortLettersKept",
                     "[SETUP]\nLastPort=abc\nUsePort=1\n",
                     {},
                     0,
                     0,
                     "abc",
                     true,
                     "",
                     kFactoryDefaultIp},
        SettingsCase{"NamesIgnoreCase",
                     "[setup]\nlastrack=2\nlastpos=5\nLASTIP=127.0.0.2\n[lastip]\n0=127.0.0.2\n",
                     {"127.0.0.2"},
                     2,
                     5,
                     "61682",
                     false,
                     "",
                     "127.0.0.2"},
        SettingsCase{"UnknownSectionsIgnored",
                     "; comment\n[Other]\nLastRACK=3\n[SETUP]\nMine=1\nLastRACK=1\n",
                     {},
                     1,
                     0,
                     "61682",
                     false,
                     "",
                     kFactoryDefaultIp}),
    [](const ::testing::TestParamInfo<SettingsCase>& p) { return p.param.name; });

TEST(Settings, SaveWritesEveryKeyAsTheTableGives) {
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  SettingsValues values;
  values.ip_history = {"127.0.0.1", "", "198.51.100.9"};
  values.rack = 4;
  values.position = 16;
  values.port_text = "abc";
  values.use_port = true;
  values.flash_file = "sample.zpk";
  values.ip_address = "127.0.0.1";
  ASSERT_TRUE(SaveSettings(path, values).ok());

  const std::string text = ReadText(path);
  const auto lines = Lines(text);
  for (const char* line :
       {"[LastIP]", "0=127.0.0.1", "1=", "2=198.51.100.9", "[SETUP]", "LastRACK=4", "LastPOS=16",
        "LastPort=abc", "UsePort=1", "LastFile=sample.zpk", "LastIP=127.0.0.1"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << " missing in\n"
                                                                        << text;
  }
  const SettingsValues back = LoadSettings(path, kFactoryDefaultIp);
  EXPECT_EQ(back.ip_history, values.ip_history);
  EXPECT_EQ(back.port_text, "abc");
  EXPECT_TRUE(back.use_port);
}

TEST(Settings, ValuesReadFromTheFileAreWrittenBackNormalised) {
  // UsePort 5 reads as checked and goes back as 1; rack 7 reads as 4 and goes back as 4.
  const SettingsValues values =
      ParseSettingsText("[SETUP]\nUsePort=5\nLastRACK=7\nLastPort=x1\n", kFactoryDefaultIp);
  const std::string text = MergeSettingsText("[SETUP]\nUsePort=5\nLastRACK=7\n", values);
  const auto lines = Lines(text);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "UsePort=1"), lines.end()) << text;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "LastRACK=4"), lines.end()) << text;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "LastPort=x1"), lines.end()) << text;
}

TEST(Settings, UnknownSectionsAndKeysSurviveASave) {
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  WriteText(path,
            "; kept comment\n[User]\nColour=blue\nColour=green\n[setup]\nlastrack=1\nMyKey=mine\n"
            "[LastIP]\n0=198.51.100.1\n5=198.51.100.6\n");
  SettingsValues values = LoadSettings(path, kFactoryDefaultIp);
  values.rack = 2;
  values.ip_history = {"127.0.0.1"};
  ASSERT_TRUE(SaveSettings(path, values).ok());

  const std::string text = ReadText(path);
  const auto lines = Lines(text);
  const auto has = [&lines](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(has("; kept comment"), 1) << text;
  EXPECT_EQ(has("[User]"), 1) << text;
  EXPECT_EQ(has("Colour=blue"), 1) << text;
  EXPECT_EQ(has("Colour=green"), 1) << text;
  EXPECT_EQ(has("MyKey=mine"), 1) << text;
  // The key is matched without regard to case: it is replaced, not added twice.
  std::vector<std::string> rack_lines;
  for (std::string line : lines) {
    std::transform(line.begin(), line.end(), line.begin(), ::tolower);
    if (line.rfind("lastrack=", 0) == 0) rack_lines.push_back(line);
  }
  EXPECT_EQ(rack_lines, std::vector<std::string>{"lastrack=2"}) << text;
  EXPECT_EQ(has("[setup]"), 1) << text;
  EXPECT_EQ(text.find("[SETUP]"), std::string::npos) << text;
  // The history section is rewritten whole.
  EXPECT_EQ(has("0=127.0.0.1"), 1) << text;
  EXPECT_EQ(text.find("198.51.100.6"), std::string::npos) << text;
}

TEST(Settings, EmptyHistoryRemovesTheSection) {
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  WriteText(path, "[LastIP]\n0=198.51.100.1\n[SETUP]\nLastRACK=1\n");
  SettingsValues values = LoadSettings(path, kFactoryDefaultIp);
  values.ip_history.clear();
  ASSERT_TRUE(SaveSettings(path, values).ok());
  const std::string text = ReadText(path);
  EXPECT_EQ(text.find("[LastIP]"), std::string::npos) << text;
  EXPECT_EQ(text.find("198.51.100.1"), std::string::npos) << text;
  EXPECT_NE(text.find("LastIP="), std::string::npos) << text;
}

bool SameValues(const SettingsValues& a, const SettingsValues& b) {
  return a.ip_history == b.ip_history && a.rack == b.rack && a.position == b.position &&
         a.port_text == b.port_text && a.use_port == b.use_port && a.flash_file == b.flash_file &&
         a.ip_address == b.ip_address;
}

TEST(Settings, UserLinesKeepTheirPlacesThroughASave) {
  // Comments, blank lines and lines without "=" stay where they are, also in
  // the two sections a save rewrites; only values change, and the keys that
  // were missing join the setup section after its last entry.
  const std::string before =
      "; Zentor settings, edited by hand\n"
      "# plant 4, line 2\n"
      "\n"
      "[SETUP]\n"
      "; rack of the test bench\n"
      "LastRACK=1\n"
      "just a note without equals\n"
      "LastPOS = 2 \n"
      "[LastIP]\n"
      "; addresses reached before\n"
      "0=127.0.0.5\n"
      "plain line in the history\n"
      "1=127.0.0.6\n"
      "\n"
      "[User]\n"
      "Colour=blue\n"
      "; the last line\n";
  SettingsValues values;
  values.rack = 3;
  values.position = 7;
  values.use_port = true;
  values.flash_file = "a.zpk";
  values.ip_address = "127.0.0.1";
  values.ip_history = {"127.0.0.1"};
  const std::string after =
      "; Zentor settings, edited by hand\n"
      "# plant 4, line 2\n"
      "\n"
      "[SETUP]\n"
      "; rack of the test bench\n"
      "LastRACK=3\n"
      "just a note without equals\n"
      "LastPOS = 7 \n"
      "LastPort=61682\n"
      "UsePort=1\n"
      "LastFile=a.zpk\n"
      "LastIP=127.0.0.1\n"
      "[LastIP]\n"
      "; addresses reached before\n"
      "0=127.0.0.1\n"
      "plain line in the history\n"
      "\n"
      "[User]\n"
      "Colour=blue\n"
      "; the last line\n";

  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  WriteText(path, before);
  ASSERT_TRUE(SaveSettings(path, values).ok());
  EXPECT_EQ(ReadText(path), after);
  EXPECT_TRUE(SameValues(LoadSettings(path, kFactoryDefaultIp), values));
  ASSERT_TRUE(SaveSettings(path, values).ok());
  EXPECT_EQ(ReadText(path), after);
}

struct MergeCase {
  const char* name;
  std::string before;
  std::vector<std::string> history;
  std::string after;
};

void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

// The setup keys as a save writes them for the values of the merge cases.
constexpr char kSetupKeys[] =
    "LastRACK=1\nLastPOS=2\nLastPort=61682\nUsePort=0\nLastFile=a.zpk\nLastIP=127.0.0.1\n";

std::string WithSetup(const std::string& text) { return text + "[SETUP]\n" + kSetupKeys; }
std::string SetupThen(const std::string& text) { return "[SETUP]\n" + (kSetupKeys + text); }

class SettingsMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(SettingsMerge, ChangesOnlyWhatTheValuesNeedAndIsAFixedPoint) {
  const MergeCase& c = GetParam();
  SettingsValues values;
  values.rack = 1;
  values.position = 2;
  values.flash_file = "a.zpk";
  values.ip_address = "127.0.0.1";
  values.ip_history = c.history;
  const std::string merged = MergeSettingsText(c.before, values);
  EXPECT_EQ(merged, c.after);
  EXPECT_TRUE(SameValues(ParseSettingsText(merged, kFactoryDefaultIp), values)) << merged;
  EXPECT_EQ(MergeSettingsText(merged, values), merged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMerge,
    ::testing::Values(
        MergeCase{"NewFile", "", {"127.0.0.2"}, WithSetup("[LastIP]\n0=127.0.0.2\n\n")},
        MergeCase{"LastLineWithoutLineEnd", "[User]\nA=1", {}, WithSetup("[User]\nA=1\n\n")},
        MergeCase{"WindowsLineEnds",
                  "[SETUP]\r\nLastRACK=4\r\n",
                  {"127.0.0.2"},
                  "[SETUP]\r\nLastRACK=1\r\nLastPOS=2\r\nLastPort=61682\r\nUsePort=0\r\n"
                  "LastFile=a.zpk\r\nLastIP=127.0.0.1\r\n\r\n[LastIP]\r\n0=127.0.0.2\r\n"},
        MergeCase{"RepeatedSetupKeyGoes", WithSetup("") + "LastRACK=3\n", {}, WithSetup("")},
        MergeCase{"EmptyHistoryKeepsTheLinesOfItsSection",
                  WithSetup("[LastIP]\n; my PLCs\n0=127.0.0.5\n"),
                  {},
                  WithSetup("; my PLCs\n")},
        MergeCase{"SecondHistorySectionGoes",
                  WithSetup("[LastIP]\n0=127.0.0.5\n[User]\nA=1\n[lastip]\n1=127.0.0.6\n"),
                  {"127.0.0.7", "127.0.0.8"},
                  WithSetup("[LastIP]\n0=127.0.0.7\n1=127.0.0.8\n[User]\nA=1\n")},
        MergeCase{"HistoryHeaderAloneAtTheEnd",
                  SetupThen("[LastIP]"),
                  {"127.0.0.7"},
                  SetupThen("[LastIP]\n0=127.0.0.7\n")},
        // The parser would carry an unclosed section line into the next
        // section's name; it counts for nothing and stays as written.
        MergeCase{"UnclosedSectionLineStays",
                  WithSetup("[User]\nA=1\n[LastIP\n0=127.0.0.5\n"),
                  {},
                  WithSetup("[User]\nA=1\n[LastIP\n0=127.0.0.5\n")},
        // A byte-order mark counts as one only at the very start: a line that
        // begins with one and would come first after a save gets a blank line
        // before it, or the next load would read it as a history header.
        MergeCase{"MarkedLineDoesNotBecomeFirst",
                  "[LastIP]\n0=127.0.0.5\n\xEF\xBB\xBF[LastIP]\n",
                  {},
                  WithSetup("\n\xEF\xBB\xBF[LastIP]\n\n")},
        MergeCase{"MarkAtTheStartStays",
                  "\xEF\xBB\xBF[LastIP]\n0=127.0.0.5\n\xEF\xBB\xBF[User]\n",
                  {},
                  WithSetup("\xEF\xBB\xBF\xEF\xBB\xBF[User]\n\n")},
        // The parser stops at a NUL byte; what follows stays unread and unchanged.
        MergeCase{"NulByteEndsTheText",
                  "[SETUP]\nLastRACK=4\n\0[LastIP]\n0=x\n"s,
                  {},
                  WithSetup("") + "\0[LastIP]\n0=x\n"s},
        // A lone "\r" ends a line too; a removed line between it and an empty
        // line must not let the two line ends run together.
        MergeCase{"LoneCarriageReturnBeforeAnEmptyLine",
                  WithSetup("A\r[LastIP]\n\n"),
                  {},
                  WithSetup("A\r \n")}),
    [](const ::testing::TestParamInfo<MergeCase>& p) { return p.param.name; });

TEST(Settings, ValueWithALineEndCannotAddLines) {
  // A text given on the command line may hold a line end; written as it is,
  // its second line would become an entry of its own.
  SettingsValues values;
  values.rack = 1;
  values.flash_file = "a.zpk\n[SETUP]\nLastRACK=4";
  values.ip_address = "127.0.0.1\0x"s;
  const std::string merged = MergeSettingsText("", values);
  const SettingsValues back = ParseSettingsText(merged, kFactoryDefaultIp);
  EXPECT_EQ(back.flash_file, "a.zpk");
  EXPECT_EQ(back.rack, 1);
  EXPECT_EQ(back.ip_address, "127.0.0.1");
  EXPECT_EQ(merged.find('\0'), std::string::npos);
}

// Links, file modes, killed processes and file size limits as POSIX systems
// have them; the Windows save has its own tests (settings_windows_test.cpp).
#ifndef _WIN32
TEST(Settings, SaveLeavesNoTemporaryFileAndKeepsModeAndLink) {
  TempDir dir;
  const std::string real = dir.File("real.ini");
  const std::string link = dir.File("zentor.ini");
  WriteText(real, "[Other]\nA=1\n");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, link);
  ASSERT_TRUE(SaveSettings(link, SettingsValues{}).ok());

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(ReadText(real).find("A=1"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  auto names = DirEntries(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"real.ini", "zentor.ini"}));
}

TEST(Settings, SaveThroughALinkToAFileNotYetThereMakesTheFile) {
  TempDir dir;
  const std::string real = dir.File("real.ini");
  const std::string link = dir.File("zentor.ini");
  fs::create_symlink("real.ini", link);
  ASSERT_TRUE(SaveSettings(link, SettingsValues{}).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(ReadText(real).find("[SETUP]"), std::string::npos);
}

// The id of a process that has ended.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(Settings, SaveRemovesTheTemporaryFileOfAKilledSave) {
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  WriteText(path, "[SETUP]\nLastRACK=1\n");
  const std::string ended = std::to_string(EndedProcess());
  const std::string running = std::to_string(::getppid());
  const std::string left = "zentor.ini.zentor-save." + ended + ".Ab3dE9";
  WriteText(dir.File(left), "[SETUP]\nLastRACK=");
  // An earlier process that had this process's id (ids come round again) was
  // killed while saving: its file is left over as well.
  const std::string own_id = "zentor.ini.zentor-save." + std::to_string(::getpid()) + ".Zz9yY8";
  WriteText(dir.File(own_id), "[SETUP]\nLastPOS=");
  // Only files that are certainly a killed save's are removed: not one of a
  // save that may still run, nor of another file, nor a user's own.
  const std::vector<std::string> kept = {
      "zentor.ini.zentor-save." + running + ".Ab3dE9",
      "other.ini.zentor-save." + ended + ".Ab3dE9",
      "zentor.ini.zentor-save." + ended + ".Ab3dE9x",
      "zentor.ini.zentor-save." + ended + ".Ab3-E9",
      "zentor.ini.zentor-save.x" + ended + ".Ab3dE9",
      "zentor.ini.Ab3dE9",
      "zentor.ini.bak",
  };
  for (const std::string& name : kept) WriteText(dir.File(name), "mine");
  const std::string folder = "zentor.ini.zentor-save." + ended + ".Folder";
  fs::create_directory(dir.File(folder));

  ASSERT_TRUE(SaveSettings(path, SettingsValues{}).ok());
  EXPECT_FALSE(fs::exists(dir.File(left)));
  EXPECT_FALSE(fs::exists(dir.File(own_id)));
  for (const std::string& name : kept) EXPECT_EQ(ReadText(dir.File(name)), "mine") << name;
  EXPECT_TRUE(fs::is_directory(dir.File(folder)));
  EXPECT_EQ(DirEntries(dir.path()).size(), kept.size() + 2);
}

TEST(Settings, FailedWriteKeepsTheOldFileWhole) {
  // A file size limit makes the write fail half way, as a full disk would.
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  const std::string old_text = "[SETUP]\nLastRACK=1\n[Big]\nKey=" + std::string(64, 'x') + "\n";
  WriteText(path, old_text);
  SettingsValues values;
  values.ip_history.assign(200, "127.0.0.1");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const SettingsWriteResult saved = SaveSettings(path, values);
    ::_exit(!saved.ok() && saved.detail.find("cannot be written") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not report the failed write";
  EXPECT_EQ(ReadText(path), old_text);
  EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"zentor.ini"});
}

#endif  // _WIN32

TEST(Settings, FolderMissingReportsTheFailure) {
  TempDir dir;
  const SettingsWriteResult saved = SaveSettings(dir.File("gone/zentor.ini"), SettingsValues{});
  EXPECT_FALSE(saved.ok());
  EXPECT_NE(saved.detail.find("zentor.ini"), std::string::npos) << saved.detail;
}

TEST(Settings, UnreadableOldFileIsNotOverwritten) {
  // A folder where the file should be cannot be read; nothing replaces it.
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  fs::create_directory(path);
  EXPECT_FALSE(SaveSettings(path, SettingsValues{}).ok());
  EXPECT_TRUE(fs::is_directory(path));
}

// A port is a whole number from 1 to 65535; anything else is refused, never
// cut to 16 bits (70000 reached port 4464, 127218 the default port) nor
// read as the default.
TEST(Settings, PortOfARun) {
  struct Case {
    bool use_port;
    const char* text;
    std::optional<uint16_t> port;
  };
  for (const Case& c : {Case{false, "1234", 61682}, Case{false, "abc", 61682},
                        Case{true, "1234", 1234}, Case{true, "1", 1}, Case{true, "65535", 65535},
                        Case{true, "abc", std::nullopt}, Case{true, "", std::nullopt},
                        Case{true, "0", std::nullopt}, Case{true, "65536", std::nullopt},
                        Case{true, "70000", std::nullopt}, Case{true, "127218", std::nullopt},
                        Case{true, "-1", std::nullopt}, Case{true, " 80", std::nullopt}}) {
    EXPECT_EQ(FlashPort(c.use_port, c.text), c.port) << c.use_port << " " << c.text;
  }
}

// ------------------------------------------------------------ command line

// Records what the scan did, one word per call.
class RecordingTarget final : public CommandLineTarget {
 public:
  void ShowHelp() override { events.push_back("help"); }
  void SetFlashFile(const std::string& text) override { events.push_back("zpk=" + text); }
  void SetIpAddress(const std::string& text) override { events.push_back("ip=" + text); }
  void SetPort(const std::string& text) override { events.push_back("port=" + text); }
  void SetRack(const std::string& text) override { events.push_back("rack=" + text); }
  void SetPosition(const std::string& text) override { events.push_back("pos=" + text); }
  void SetNoBox() override { events.push_back("nobox"); }
  void SetQuiet() override { events.push_back("quiet"); }
  std::vector<std::string> events;
};

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program path
  bool automat;
  std::vector<std::string> events;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, Scan) {
  const CommandLineCase& c = GetParam();
  std::vector<std::string> arguments{"/opt/zentor/zentor"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  RecordingTarget target;
  bool automat = false;
  ScanCommandLine(arguments, target, automat);
  EXPECT_EQ(automat, c.automat);
  EXPECT_EQ(target.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{"NoArguments", {}, false, {}},
        CommandLineCase{
            "FourThenAutomat",
            {"/ZPK", "a.zpk", "/IP", "127.0.0.1", "/RACK", "1", "/POS", "3", "/AUTOMAT"},
            true,
            {"zpk=a.zpk", "ip=127.0.0.1", "rack=1", "pos=3"}},
        CommandLineCase{
            "AutomatBeforeTheFourth",
            {"/ZPK", "a.zpk", "/IP", "127.0.0.1", "/RACK", "1", "/AUTOMAT", "/POS", "3"},
            false,
            {"zpk=a.zpk", "ip=127.0.0.1", "rack=1", "pos=3"}},
        CommandLineCase{"LaterAutomatDecidesAgain",
                        {"/ZPK", "a", "/IP", "b", "/RACK", "0", "/POS", "0", "/AUTOMAT", "/ZPK",
                         "c", "/AUTOMAT"},
                        false,
                        {"zpk=a", "ip=b", "rack=0", "pos=0", "zpk=c"}},
        CommandLineCase{
            "MixedCaseAndValuesUnchanged",
            {"/zpk", "Mixed.ZPK", "/Ip", "127.0.0.1", "/rack", "2", "/PoS", "4", "/automat"},
            true,
            {"zpk=Mixed.ZPK", "ip=127.0.0.1", "rack=2", "pos=4"}},
        CommandLineCase{"PortChecksButDoesNotCount",
                        {"/ZPK", "a", "/IP", "b", "/PORT", "4000", "/RACK", "0", "/AUTOMAT"},
                        false,
                        {"zpk=a", "ip=b", "port=4000", "rack=0"}},
        CommandLineCase{
            "PortWithTheFour",
            {"/ZPK", "a", "/IP", "b", "/PORT", "4000", "/RACK", "0", "/POS", "1", "/AUTOMAT"},
            true,
            {"zpk=a", "ip=b", "port=4000", "rack=0", "pos=1"}},
        CommandLineCase{"RepeatedSwitchCountsTwice",
                        {"/ZPK", "first.zpk", "/ZPK", "second.zpk", "/IP", "b", "/RACK", "0",
                         "/POS", "0", "/AUTOMAT"},
                        false,
                        {"zpk=first.zpk", "zpk=second.zpk", "ip=b", "rack=0", "pos=0"}},
        CommandLineCase{"ZpkLastGivesEmptyText",
                        {"/IP", "b", "/RACK", "0", "/POS", "0", "/ZPK"},
                        false,
                        {"ip=b", "rack=0", "pos=0", "zpk="}},
        CommandLineCase{"ValueIsAlsoAScannedSwitch",
                        {"/ZPK", "/IP", "127.0.0.1"},
                        false,
                        {"zpk=/IP", "ip=127.0.0.1"}},
        CommandLineCase{"NumbersComeAsWritten",
                        {"/RACK", "9", "/POS", "abc", "/RACK", "-", "/POS", "0x3"},
                        false,
                        {"rack=9", "pos=abc", "rack=-", "pos=0x3"}},
        CommandLineCase{"NoBoxAndQuietTakeNoValueAndDoNotCount",
                        {"/ZPK", "a", "/nobox", "/IP", "b", "/RACK", "0", "/Quiet", "/POS", "0",
                         "/AUTOMAT", "/NOBOX=1"},
                        true,
                        {"zpk=a", "nobox", "ip=b", "rack=0", "quiet", "pos=0"}},
        CommandLineCase{"HelpWords",
                        {"/?", "-?", "/h", "-H", "help", "Help", "/HELP", "-help", "?"},
                        false,
                        {"help", "help", "help", "help", "help", "help"}},
        CommandLineCase{
            "WholeArgumentsOnly",
            {"/ZPK=a.zpk", "/ZP", "a", "ZPK", "b", "/IPX", "c", "/AUTOMAT=1", "/RACK:1"},
            false,
            {}},
        CommandLineCase{"HelpWithAnUnattendedRun",
                        {"/ZPK", "a", "/?", "/IP", "b", "/RACK", "0", "/POS", "0", "/AUTOMAT"},
                        true,
                        {"zpk=a", "help", "ip=b", "rack=0", "pos=0"}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& p) { return p.param.name; });

TEST(CommandLineHelp, TextPiecesInOrder) {
  const std::string expected =
      "Parameters:\n"
      "ZPK ....... zpk file\n"
      "IP  ....... IP adr. of connected PLC\n"
      "PORT ...... port of connected PLC\n"
      "RACK ...... rack of units\n"
      "POS ....... position of units\n"
      "AUTOMAT ... use when can use this software as console app. When you can use this "
      "parametr, must be use with parameters ZPK,IP,RACK,POS\n"
      "NOBOX ..... unattended run shows no box: texts go to standard error\n"
      "QUIET ..... unattended run prints no progress lines on standard error\n"
      "\n"
      "example:\n"
      "zentor.exe /ZPK QM4071.zpk /IP 192.168.1.100 /PORT 61682 /RACK 0 /POS 0 /AUTOMAT";
  EXPECT_EQ(HelpText(), expected);
}

// ------------------------------------------------------------- file search

TEST(FileNames, ChangeFileExt) {
  EXPECT_EQ(ChangeFileExt("/opt/zentor/zentor", ".ini"), "/opt/zentor/zentor.ini");
  EXPECT_EQ(ChangeFileExt("/opt/zentor/Zentor.exe", ".log"), "/opt/zentor/Zentor.log");
  EXPECT_EQ(ChangeFileExt("/opt/zen.tor/zentor", ".log"), "/opt/zen.tor/zentor.log");
  EXPECT_EQ(ChangeFileExt("/opt/.zentor", ".ini"), "/opt/.zentor.ini");
  EXPECT_EQ(ChangeFileExt("zentor", ".ini"), "zentor.ini");
  EXPECT_EQ(FolderOf("/opt/zentor/zentor"), "/opt/zentor/");
  EXPECT_EQ(FolderOf("zentor"), "");
}

// Paths of POSIX systems: Windows paths have drive letters and both
// separators (settings_windows_test.cpp).
#ifndef _WIN32
TEST(FileNames, ExpandFileName) {
  EXPECT_EQ(ExpandFileName("/a/b/../c/./d.zpk"), "/a/c/d.zpk");
  EXPECT_EQ(ExpandFileName("/a//b/"), "/a/b");
  EXPECT_EQ(ExpandFileName("x.zpk"), (fs::current_path() / "x.zpk").string());
}
#endif  // _WIN32

TEST(FindFiles, MatchesTheMaskInOneFolderOnly) {
  TempDir dir;
  WriteText(dir.File("a.zpk"), "");
  WriteText(dir.File("B.ZPK"), "");
  WriteText(dir.File("c.zpkx"), "");
  WriteText(dir.File("d.hex"), "");
  fs::create_directory(dir.path() / "sub.zpk");
  fs::create_directory(dir.path() / "firmware");
  WriteText(dir.File("firmware/inner.zpk"), "");

  std::vector<std::string> found{"kept"};
  FindFiles(dir.path().string() + "/", "*.zpk", &found);
  ASSERT_EQ(found.front(), "kept");
  std::vector<std::string> names;
  for (size_t i = 1; i < found.size(); ++i) names.push_back(found[i]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{dir.File("B.ZPK"), dir.File("a.zpk"), dir.File("sub.zpk")}));
  // The folder text may come without its separator; a null list is left alone.
  std::vector<std::string> again;
  FindFiles(dir.path().string(), "*.zpk", &again);
  EXPECT_EQ(again.size(), 3u);
  FindFiles(dir.path().string(), "*.zpk", nullptr);
  std::vector<std::string> none;
  FindFiles(dir.File("missing"), "*.zpk", &none);
  EXPECT_TRUE(none.empty());
}

TEST(FindFiles, MaskWildcards) {
  TempDir dir;
  for (const char* name : {"abc.zpk", "aXc.ZPK", "ac.zpk", "abbc.zpk.bak", "x.y.zpk"}) {
    WriteText(dir.File(name), "");
  }
  struct Case {
    const char* mask;
    std::vector<std::string> names;
  };
  for (const Case& c :
       {Case{"a?c.zpk", {"aXc.ZPK", "abc.zpk"}},
        Case{"*.zpk", {"aXc.ZPK", "abc.zpk", "ac.zpk", "x.y.zpk"}},
        Case{"a*c.*", {"aXc.ZPK", "abbc.zpk.bak", "abc.zpk", "ac.zpk"}},
        Case{"*.*.*", {"abbc.zpk.bak", "x.y.zpk"}},
        Case{"*", {"aXc.ZPK", "abbc.zpk.bak", "abc.zpk", "ac.zpk", "x.y.zpk"}}, Case{"abc", {}}}) {
    std::vector<std::string> found;
    FindFiles(dir.path().string(), c.mask, &found);
    std::vector<std::string> names;
    for (const std::string& path : found) names.push_back(fs::path(path).filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.mask;
  }
}

TEST(FindFiles, FirmwareListNamesTheProgramFolderFirst) {
  TempDir dir;
  fs::create_directory(dir.path() / "firmware");
  WriteText(dir.File("a.zpk"), "");
  WriteText(dir.File("notes.txt"), "");
  WriteText(dir.File("firmware/b.zpk"), "");
  WriteText(dir.File("firmware/a.zpk"), "");
  const std::vector<std::string> names =
      FirmwareList({dir.path().string() + "/", dir.path().string() + "/firmware/"});
  ASSERT_EQ(names.size(), 3u);
  // Names only; a name in both folders appears twice.
  EXPECT_EQ(names[0], "a.zpk");
  EXPECT_TRUE(std::is_permutation(names.begin() + 1, names.end(),
                                  std::vector<std::string>{"a.zpk", "b.zpk"}.begin()));
}

// A path as the system writes it (on Windows with backslashes).
std::string Native(const std::string& path) { return fs::path(path).make_preferred().string(); }

TEST(FindFiles, ResolvesTheFirmwareFileAsTypedThenInTheListFolders) {
  TempDir program;
  TempDir elsewhere;
  fs::create_directory(program.path() / "firmware");
  WriteText(program.File("beside.zpk"), "x");
  WriteText(program.File("firmware/inner.zpk"), "x");
  WriteText(program.File("both.zpk"), "x");
  WriteText(program.File("firmware/both.zpk"), "x");
  WriteText(elsewhere.File("here.zpk"), "x");
  fs::create_directory(program.path() / "folder.zpk");
  // The portable folders, one given with its separator and one without.
  const std::vector<std::string> folder = {program.path().string() + "/",
                                           program.path().string() + "/firmware"};

  const fs::path saved = fs::current_path();
  fs::current_path(elsewhere.path());
  EXPECT_EQ(ResolveFirmwareFile("here.zpk", folder), "here.zpk");
  EXPECT_EQ(ResolveFirmwareFile("beside.zpk", folder), program.File("beside.zpk"));
  EXPECT_EQ(ResolveFirmwareFile("inner.zpk", folder), Native(program.File("firmware/inner.zpk")));
  EXPECT_EQ(ResolveFirmwareFile("both.zpk", folder), program.File("both.zpk"));
  EXPECT_EQ(ResolveFirmwareFile("./firmware/../beside.zpk", folder), program.File("beside.zpk"));
  EXPECT_EQ(ResolveFirmwareFile(program.File("firmware/inner.zpk"), folder),
            program.File("firmware/inner.zpk"));
  EXPECT_EQ(ResolveFirmwareFile("", folder), std::nullopt);
  EXPECT_EQ(ResolveFirmwareFile("folder.zpk", folder), std::nullopt);
  EXPECT_EQ(ResolveFirmwareFile("missing.zpk", folder), std::nullopt);
  // Without folders only the text as typed is tried.
  EXPECT_EQ(ResolveFirmwareFile("here.zpk", {}), "here.zpk");
  EXPECT_EQ(ResolveFirmwareFile("beside.zpk", {}), std::nullopt);
  fs::current_path(saved);
}

// A file dialog starts where the firmware is, and what it picks shows in the
// box as a bare name when that name finds the same file.
TEST(FindFiles, BrowseFolderAndTheTextOfAPickedFile) {
  TempDir program;
  TempDir elsewhere;
  const std::vector<std::string> folders = {program.path().string() + "/",
                                            program.path().string() + "/firmware/"};
  const fs::path saved = fs::current_path();
  fs::current_path(elsewhere.path());
  // Nothing there yet: the first folder that exists.
  EXPECT_EQ(BrowseStartFolder("", folders), folders[0]);
  EXPECT_EQ(BrowseStartFolder("", {"/no/such/folder/"}), "");
  fs::create_directory(program.path() / "firmware");
  WriteText(program.File("firmware/sample.zpk"), "x");
  WriteText(program.File("firmware/both.zpk"), "x");
  WriteText(program.File("both.zpk"), "x");
  WriteText(elsewhere.File("other.zpk"), "x");
  fs::remove(program.File("both.zpk"));
  // The folder that holds the samples; the folder of a file the box names.
  EXPECT_EQ(BrowseStartFolder("", folders), folders[1]);
  EXPECT_EQ(BrowseStartFolder("missing.zpk", folders), folders[1]);
  // The folder of a file found as typed, in the system's own spelling.
  EXPECT_EQ(fs::path(BrowseStartFolder("other.zpk", folders)).lexically_normal(),
            (elsewhere.path() / "").lexically_normal());

  EXPECT_EQ(FileBoxText(program.File("firmware/sample.zpk"), folders), "sample.zpk");
  EXPECT_EQ(FileBoxText(elsewhere.File("other.zpk"), folders), "other.zpk")
      << "found as typed, in the current folder";
  WriteText(program.File("both.zpk"), "x");
  // The bare name would find the program folder's file first.
  EXPECT_EQ(FileBoxText(program.File("firmware/both.zpk"), folders),
            program.File("firmware/both.zpk"));
  fs::current_path(program.path());
  EXPECT_EQ(FileBoxText(elsewhere.File("other.zpk"), folders), elsewhere.File("other.zpk"));
  fs::current_path(saved);
}

// ---------------------------------------------------------- version record

// The record that POSIX program files embed; a Windows program keeps its
// version in a VERSIONINFO resource (settings_windows_test.cpp).
#ifndef _WIN32
constexpr VersionRecordBytes kRecord = MakeVersionRecord(
    1, 0, 3, 16, "Tool for write new firmware", "Zentor.exe", "Zentor.exe", "Zentor", "1.0.3.16");

std::string RecordText() { return std::string(kRecord.begin(), kRecord.end()); }

TEST(VersionRecord, FoundAnywhereInAFile) {
  TempDir dir;
  // Junk before it, including a lone signature start and a false signature.
  std::string junk(100001, '\x11');
  junk[500] = '\xA5';
  std::string false_start = RecordText();
  false_start[kVersionDescriptionAt] ^= 1;  // CRC no longer fits
  const std::string path = dir.File("program");
  WriteText(path, junk + false_start + "tail" + RecordText() + std::string(70000, '\0'));

  EXPECT_EQ(GetVersionText(path, true, true), "1.0.3.16");
  EXPECT_EQ(GetVersionText(path, false, true), "1.0");
  const auto record = ReadVersionRecord(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->file_description, "Tool for write new firmware");
  EXPECT_EQ(record->internal_name, "Zentor.exe");
  EXPECT_EQ(record->original_filename, "Zentor.exe");
  EXPECT_EQ(record->file_version_text, "1.0.3.16");
}

TEST(VersionRecord, AcrossTheReadPieces) {
  TempDir dir;
  for (size_t before : {size_t{65536 - 10}, size_t{65536 + kVersionRecordSize - 1},
                        size_t{2 * 65536 - kVersionRecordSize / 2}}) {
    const std::string path = dir.File("program" + std::to_string(before));
    WriteText(path, std::string(before, 'x') + RecordText());
    EXPECT_EQ(GetVersionText(path, true, true), "1.0.3.16") << before;
  }
}

TEST(VersionRecord, ProductVersionWords) {
  TempDir dir;
  VersionRecordBytes bytes = kRecord;
  // Product version 2.5.7.9.
  const uint8_t product[8] = {5, 0, 2, 0, 9, 0, 7, 0};
  std::copy(std::begin(product), std::end(product), bytes.begin() + kVersionWordsAt + 8);
  const uint32_t crc = version_detail::Crc32(bytes.data(), kVersionCrcAt);
  for (size_t i = 0; i < 4; ++i) bytes[kVersionCrcAt + i] = static_cast<uint8_t>(crc >> (8 * i));
  const std::string path = dir.File("program");
  WriteText(path, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(GetVersionText(path, true, false), "2.5.7.9");
  EXPECT_EQ(GetVersionText(path, false, false), "2.5");
  EXPECT_EQ(GetVersionText(path, true, true), "1.0.3.16");
}

TEST(VersionRecord, EmptyTextWithoutAValidRecord) {
  TempDir dir;
  const std::string plain = dir.File("plain");
  WriteText(plain, std::string(5000, 'a'));
  EXPECT_EQ(GetVersionText(plain, true, true), "");
  const std::string cut = dir.File("cut");
  WriteText(cut, RecordText().substr(0, kVersionRecordSize - 1));
  EXPECT_EQ(GetVersionText(cut, true, true), "");
  const std::string bad_length = dir.File("bad_length");
  std::string text = RecordText();
  text[kVersionLengthAt] = 1;
  WriteText(bad_length, text);
  EXPECT_EQ(GetVersionText(bad_length, true, true), "");
  EXPECT_EQ(GetVersionText(dir.File("missing"), true, true), "");
  EXPECT_EQ(GetVersionText("", true, true), "");
}

TEST(VersionRecord, VersionLineSaysWhenThereIsNone) {
  TempDir dir;
  const std::string program = dir.File("program");
  WriteText(program, "head" + RecordText());
  EXPECT_EQ(VersionLine("zentor-sim", program), "zentor-sim 1.0.3.16");
  const std::string plain = dir.File("plain");
  WriteText(plain, "no record");
  EXPECT_EQ(VersionLine("zentor", plain), "zentor (no version record in " + plain + ")");
}
#endif  // _WIN32

// ---------------------------------------------------------- progress line

// On a terminal one line redrawn in place; elsewhere a plain line at each
// phase and each time the share reaches a new tenth (a jump over several
// tenths gives one line).
TEST(ProgressPrinterTest, LineOnATerminalPhasesAndTenthsElsewhere) {
  const auto printed = [](ProgressStyle style, const std::vector<int>& percents) {
    testing::TempStream file;
    ProgressPrinter printer(file.get(), style);
    for (int percent : percents) {
      printer.Show(
          ProgressView{FlashPhase::kWriting, "writing block 1 of 9", percent, 61000, false});
    }
    printer.Finish();
    return file.Text();
  };
  EXPECT_EQ(printed(ProgressStyle::kPlainLines, {0, 4, 9, 10, 35, 99}),
            "zentor: writing block 1 of 9    0 %  time left 1:01\n"
            "zentor: writing block 1 of 9   10 %  time left 1:01\n"
            "zentor: writing block 1 of 9   35 %  time left 1:01\n"
            "zentor: writing block 1 of 9   99 %  time left 1:01\n");
  EXPECT_EQ(printed(ProgressStyle::kTerminalLine, {0, 5}),
            "\rwriting block 1 of 9    0 %  time left 1:01"
            "\rwriting block 1 of 9    5 %  time left 1:01\n");
  EXPECT_EQ(printed(ProgressStyle::kNone, {0, 50, 100}), "");

  testing::TempStream file;
  ProgressPrinter printer(file.get(), ProgressStyle::kPlainLines);
  printer.Show({FlashPhase::kWriting, "writing block 9 of 9", 31, 5200, false});
  printer.Show({FlashPhase::kClosing, "waiting for the module to restart (0 s of 5)", 31, 5160,
                false});
  printer.Show({FlashPhase::kClosing, "waiting for the module to restart (1 s of 5)", 35, 4160,
                false});
  printer.Show({FlashPhase::kClosing, "done", 100, 0, true});
  EXPECT_EQ(file.Text(),
            "zentor: writing block 9 of 9   31 %  time left 0:06\n"
            "zentor: waiting for the module to restart (0 s of 5)   31 %  time left 0:06\n"
            "zentor: done  100 %  time left 0:00\n");
}

// Elsewhere than on a terminal a request sent again gets a line of its own;
// a module found busy gets one the first time, and then each time its reads
// reach a tenth of the limit no earlier reads of the run reached. The other
// reads and the seconds of a wait show only in the text of the next line.
TEST(ProgressPrinterTest, PlainLineForEachRepeatAndForABusyModule) {
  struct Shown {
    const char* text;
    int percent;
    uint32_t repeats;
    uint32_t busy_read;
  };
  const std::vector<Shown> shown = {
      {"writing block 1 of 9", 10, 0, 0},
      {"module busy: status read 2 of 50", 10, 0, 2},
      {"module busy: status read 3 of 50", 10, 0, 3},
      {"writing block 2 of 9", 11, 0, 0},
      {"writing block 2 of 9 (no answer: try 2 of 4)", 11, 1, 0},
      {"writing block 2 of 9 (no answer: try 3 of 4)", 11, 2, 0},
      {"writing block 3 of 9", 12, 2, 0},
      {"module busy: status read 2 of 50", 12, 2, 2},
      {"module busy: status read 3 of 50", 12, 2, 3},
      {"module busy: status read 4 of 50", 12, 2, 4},
      {"module busy: status read 5 of 50", 12, 2, 5},
      {"module busy: status read 6 of 50", 12, 2, 6},
      {"writing block 4 of 9", 20, 2, 0},
      {"module busy: status read 5 of 50", 20, 2, 5},
  };
  testing::TempStream file;
  ProgressPrinter printer(file.get(), ProgressStyle::kPlainLines);
  for (const Shown& s : shown) {
    ProgressView view{FlashPhase::kWriting, s.text, s.percent, 9000, false};
    view.repeats = s.repeats;
    view.busy_read = s.busy_read;
    view.busy_limit = s.busy_read > 0 ? 50 : 0;
    printer.Show(view);
  }
  EXPECT_EQ(file.Text(),
            "zentor: writing block 1 of 9   10 %  time left 0:09\n"
            "zentor: module busy: status read 2 of 50   10 %  time left 0:09\n"
            "zentor: writing block 2 of 9 (no answer: try 2 of 4)   11 %  time left 0:09\n"
            "zentor: writing block 2 of 9 (no answer: try 3 of 4)   11 %  time left 0:09\n"
            "zentor: module busy: status read 5 of 50   12 %  time left 0:09\n"
            "zentor: writing block 4 of 9   20 %  time left 0:09\n");
}

// A window's bar: the run's text, the close-pending words before it, and
// nothing (or those words alone) before the run's first report.
TEST(WindowBarText, PhaseShareAndTheClosePendingWords) {
  const ProgressView writing{FlashPhase::kWriting, "writing block 17 of 328", 5, 58000, false};
  const ProgressView done{FlashPhase::kClosing, "done", 100, 0, true};
  struct Case {
    ProgressView view;
    bool close_pending;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {writing, false, "writing block 17 of 328 - 5 % - 0:58 left"},
      {writing, true, "The window closes when the run ends: writing block 17 of 328 - 5 % - 0:58 left"},
      {done, false, "done - 100 %"},
      {ProgressView{}, false, ""},
      {ProgressView{}, true, "The window closes when the run ends"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunBarText(c.view, c.close_pending), c.expected) << c.view.text << " " << c.close_pending;
  }
}

// A text too long for the bar: after a failure its headline and kind, then
// the kind alone; else whole words and "..."; never part of a word. The room
// is counted in characters here, as a window counts it in pixels.
TEST(WindowBarText, ShortensByKindAndWholeWords) {
  const std::string reason =
      "Firmware write failed: CPM not reachable: nothing answers at 127.0.0.2:61682 "
      "(connection refused)";
  RunBar failed;
  failed.state = BarState::kFailed;
  failed.text = reason;
  failed.failure_kind = "CPM not reachable";
  RunBar reading = failed;
  reading.kind = RunKind::kReadModule;
  RunBar running;
  running.text = "The window closes when the run ends: writing block 17 of 328 - 5 % - 0:58 left";
  RunBar no_kind = failed;
  no_kind.failure_kind.clear();
  struct Case {
    const char* name;
    const RunBar& bar;
    size_t room;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fits whole", failed, reason.size(), reason},
      {"headline and kind", failed, 60, "Firmware write failed: CPM not reachable"},
      {"the reading's headline", reading, 60, "Module not read: CPM not reachable"},
      {"kind alone", failed, 30, "failed: CPM not reachable"},
      {"words of the kind", failed, 18, "failed: CPM ..."},
      {"running text by words", running, 50, "The window closes when the run ends: writing ..."},
      {"a failure without a kind", no_kind, 40, "Firmware write failed: CPM not ..."},
      {"not even one word", running, 2, "The"},
  };
  for (const Case& c : cases) {
    const std::string shown =
        FittingBarText(c.bar, [&c](std::string_view text) { return text.size() <= c.room; });
    EXPECT_EQ(shown, c.expected) << c.name;
  }
}

// The kind of a failure comes from where the run stopped, not from its words.
TEST(WindowBarText, FailureKinds) {
  struct Case {
    RunStage stage;
    FlashOutcome outcome;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {RunStage::kSession, FlashOutcome::kSucceeded, ""},
      {RunStage::kSession, FlashOutcome::kCpmNotReachable, "CPM not reachable"},
      {RunStage::kSession, FlashOutcome::kModuleBusy, "module busy"},
      {RunStage::kSession, FlashOutcome::kCancelled, "interrupted"},
      {RunStage::kFileMissing, FlashOutcome::kSucceeded, "firmware file not found"},
      {RunStage::kModuleLocked, FlashOutcome::kSucceeded, "module in use by another run"},
  };
  for (const Case& c : cases) {
    RunResult result;
    result.stage = c.stage;
    result.flash.outcome = c.outcome;
    EXPECT_EQ(FlashFailureKind(result), c.expected) << c.expected;
  }
  ReadRunOutcome locked;
  locked.exit_code = 4;
  EXPECT_EQ(ReadFailureKind(locked), "module in use by another run");
  ReadRunOutcome busy_link = locked;
  busy_link.exit_code = 3;
  busy_link.reading.result.outcome = FlashOutcome::kCpmNotReachable;
  EXPECT_EQ(ReadFailureKind(busy_link), "CPM not reachable");
}

// Locks in memory, as the platform's lock files behave within one machine.
class MemoryLocks final : public RunLocks {
 public:
  RunLockResult TryAcquire(const std::string& name) override {
    RunLockResult result;
    if (unavailable) return result;
    if (!held.insert(name).second) {
      result.outcome = RunLockOutcome::kBusy;
      return result;
    }
    result.outcome = RunLockOutcome::kHeld;
    result.hold = std::make_unique<Hold>(held, name);
    return result;
  }
  std::set<std::string> held;
  bool unavailable = false;

 private:
  class Hold final : public RunLockHold {
   public:
    Hold(std::set<std::string>& held, std::string name) : held_(held), name_(std::move(name)) {}
    ~Hold() override { held_.erase(name_); }

   private:
    std::set<std::string>& held_;
    std::string name_;
  };
};

// Each window opening takes the first place no open window holds; a closed
// window's place is free again; past the last place, or without locks, a
// window takes the centre.
TEST(WindowPlaces, TheFirstFreePlace) {
  MemoryLocks locks;
  std::vector<WindowPlace> open;
  for (int i = 0; i < 3; ++i) open.push_back(TakeWindowPlace(&locks));
  EXPECT_EQ(open[0].index, 0);
  EXPECT_EQ(open[1].index, 1);
  EXPECT_EQ(open[2].index, 2);
  EXPECT_TRUE(locks.held.count("window-1"));
  open[1].hold.reset();
  open[1] = TakeWindowPlace(&locks);
  EXPECT_EQ(open[1].index, 1);
  while (open.size() < kWindowPlaces) open.push_back(TakeWindowPlace(&locks));
  EXPECT_EQ(open.back().index, kWindowPlaces - 1);
  const WindowPlace crowded = TakeWindowPlace(&locks);
  EXPECT_EQ(crowded.index, 0);
  EXPECT_FALSE(crowded.hold);
  MemoryLocks broken;
  broken.unavailable = true;
  EXPECT_EQ(TakeWindowPlace(&broken).index, 0);
  EXPECT_EQ(TakeWindowPlace(nullptr).index, 0);
}

TEST(WindowPlaces, CentredThenOneStepPerPlaceInsideTheArea) {
  const ScreenRect screen{0, 0, 1280, 1024};
  struct Case {
    const char* name;
    ScreenRect area;
    int width, height, index, dpi;
    int x, y;
  };
  const std::vector<Case> cases = {
      {"centred", screen, 424, 193, 0, 96, 428, 415},
      {"second window", screen, 424, 193, 1, 96, 452, 439},
      {"scaled step", screen, 848, 386, 1, 192, 264, 367},
      {"area off the origin", {100, 50, 800, 600}, 400, 200, 2, 96, 348, 298},
      {"kept inside at the right and bottom", {0, 0, 500, 260}, 424, 193, 5, 96, 76, 67},
      {"larger than the area keeps its corner", {10, 20, 300, 100}, 424, 193, 3, 96, 10, 20},
  };
  for (const Case& c : cases) {
    const ScreenPoint point = WindowPosition(c.area, c.width, c.height, c.index, c.dpi);
    EXPECT_EQ(point.x, c.x) << c.name;
    EXPECT_EQ(point.y, c.y) << c.name;
  }
}

}  // namespace
}  // namespace zentor
