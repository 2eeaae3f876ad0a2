// The Windows side of the program's files: the settings save that replaces
// the old file in one step, the log in text mode, paths with drive letters
// and either separator, 8-bit names in the ANSI code page, and the version
// resource read back from the program file.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "platform/data_places.h"
#include "base/version_info.h"
#include "shell/settings.h"
#include "base/settings_replace.h"
#include "tests/support/test_files.h"
#include "update/file_search.h"
#include "update/run_log.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::WriteText;

class TempDir : public testing::TempDir {
 public:
  TempDir() : testing::TempDir("shell_windows") {}
};

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A child process that runs until it is ended, and the id of one that has
// ended.
class Child {
 public:
  explicit Child(bool keep_running) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"cmd.exe /c exit";
    const DWORD flags = keep_running ? CREATE_SUSPENDED : 0;
    ok_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                           flags | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info_) != 0;
    if (ok_ && !keep_running) ::WaitForSingleObject(info_.hProcess, INFINITE);
  }
  ~Child() {
    if (!ok_) return;
    ::TerminateProcess(info_.hProcess, 0);
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
  }
  bool ok() const { return ok_; }
  DWORD id() const { return info_.dwProcessId; }

 private:
  PROCESS_INFORMATION info_{};
  bool ok_ = false;
};

TEST(SettingsSave, ReplacesTheFileAndRemovesOnlyAKilledSavesTemporary) {
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  WriteText(path, "[Mine]\r\nKeep=1\r\n[SETUP]\r\nLastRACK=1\r\n");
  Child ended(false);
  Child running(true);
  ASSERT_TRUE(ended.ok() && running.ok());
  const std::string left = "zentor.ini.zentor-save." + std::to_string(ended.id()) + ".Ab3dE9";
  const std::string kept = "zentor.ini.zentor-save." + std::to_string(running.id()) + ".Ab3dE9";
  WriteText(dir.File(left), "[SETUP]\r\nLastRACK=");
  WriteText(dir.File(kept), "mine");

  SettingsValues values;
  values.rack = 3;
  ASSERT_TRUE(SaveSettings(path, values).ok());
  const std::string text = ReadText(path);
  // The file's own line ends are kept, and it is read back whole.
  EXPECT_NE(text.find("[Mine]\r\nKeep=1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LastRACK=3\r\n"), std::string::npos) << text;
  EXPECT_EQ(LoadSettings(path, "127.0.0.1").rack, 3);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"zentor.ini", kept}));
}

TEST(SettingsSave, ReadOnlyFileIsNotReplacedAndStaysWhole) {
  TempDir dir;
  const std::string path = dir.File("zentor.ini");
  const std::string old_text = "[SETUP]\nLastRACK=1\n";
  WriteText(path, old_text);
  const std::wstring wide = fs::path(path).wstring();
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  const SettingsWriteResult result = ReplaceSettingsFile(path, "[SETUP]\nLastRACK=2\n");
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result.kind, SettingsWriteError::kNotReplaced);
  EXPECT_NE(result.detail.find("zentor.ini: cannot be replaced: "), std::string::npos)
      << result.detail;
  EXPECT_EQ(ReadText(path), old_text);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"zentor.ini"});
}

TEST(SettingsSave, MissingFolderIsNotWritten) {
  TempDir dir;
  const SettingsWriteResult result = ReplaceSettingsFile(dir.File("gone\\zentor.ini"), "x");
  EXPECT_EQ(result.kind, SettingsWriteError::kNotWritten);
  EXPECT_NE(result.detail.find("cannot be written"), std::string::npos) << result.detail;
}

TEST(LogFileOnWindows, LinesEndInCarriageReturnAndLineFeedAndAreAppended) {
  TempDir dir;
  const std::string path = dir.File("zentor.log");
  for (const char* line : {"first", "second"}) {
    LogFile log;
    ASSERT_TRUE(log.Open(path));
    log.WriteLine(line);
  }
  EXPECT_EQ(ReadText(path), "first\r\nsecond\r\n");
}

TEST(PathsOnWindows, DriveLettersAndEitherSeparator) {
  EXPECT_EQ(FolderOf("C:\\Zentor\\zentor.exe"), "C:\\Zentor\\");
  EXPECT_EQ(FolderOf("C:/Zentor/zentor.exe"), "C:/Zentor/");
  EXPECT_EQ(FolderOf("C:\\Zentor/sub\\zentor.exe"), "C:\\Zentor/sub\\");
  EXPECT_EQ(ChangeFileExt("C:\\Zentor\\zentor.exe", ".ini"), "C:\\Zentor\\zentor.ini");
  EXPECT_EQ(ChangeFileExt("C:\\zen.tor\\zentor", ".log"), "C:\\zen.tor\\zentor.log");
  EXPECT_EQ(ExpandFileName("C:\\a\\b\\..\\c/./d.zpk"), "C:\\a\\c\\d.zpk");
  EXPECT_EQ(ExpandFileName("C:\\a\\\\b\\"), "C:\\a\\b");
  EXPECT_EQ(ExpandFileName("C:\\"), "C:\\");
  EXPECT_EQ(ExpandFileName("x.zpk"), PathText(fs::current_path() / "x.zpk"));
}

TEST(PathsOnWindows, PortableFolderOfAProgramNamedWithBackslashes) {
  TempDir dir;
  fs::create_directory(dir.path() / "firmware");
  WriteText(dir.path() / "firmware" / "inner.zpk", "x");
  const DataPlaces places = FindDataPlaces(dir.path() / "zentor.exe", SystemPlaces());
  EXPECT_EQ(places.kind, PlacesKind::kPortable);
  EXPECT_EQ(places.settings_file, dir.path() / "zentor.ini");
  EXPECT_EQ(places.log_file, dir.path() / "zentor.log");
  std::vector<std::string> folders;
  for (const fs::path& folder : places.firmware_folders) folders.push_back(PathText(folder));
  EXPECT_EQ(FirmwareList(folders), std::vector<std::string>{"inner.zpk"});
  EXPECT_EQ(ResolveFirmwareFile("inner.zpk", folders),
            PathText(dir.path() / "firmware" / "inner.zpk"));
}

TEST(PathsOnWindows, EightBitNamesAreTheAnsiCodePagesAndComeBack) {
  std::setlocale(LC_CTYPE, "");
  if (::GetACP() != 1252) GTEST_SKIP() << "the names below are of code page 1252";
  TempDir dir;
  // e9 is an e with an acute accent, 80 the euro sign; 81 is no character of
  // the code page and is kept as it is.
  const std::string name = "caf\xe9 \x80\x81.zpk";
  const std::string path = PathText(dir.path()) + "\\" + name;
  WriteText(path, "x");
  EXPECT_TRUE(fs::exists(dir.path() / L"caf\u00e9 \u20ac\u0081.zpk"));
  EXPECT_TRUE(FileExists(path));
  std::vector<std::string> found;
  FindFiles(PathText(dir.path()), "*.zpk", &found);
  EXPECT_EQ(found, std::vector<std::string>{path});
  // A name with a character the code page has no byte for.
  EXPECT_EQ(PathText(fs::path(L"a\u0416b")), "a?b");
  std::setlocale(LC_CTYPE, "C");
}

TEST(VersionResource, ReadBackFromTheProgramFile) {
  EXPECT_EQ(GetVersionText(ZENTOR_BINARY, true, true), "1.0.3.16");
  EXPECT_EQ(GetVersionText(ZENTOR_BINARY, false, true), "1.0");
  EXPECT_EQ(GetVersionText(ZENTOR_BINARY, true, false), "1.0.3.16");
  const auto record = ReadProgramVersion(ZENTOR_BINARY);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->file_description, "Tool for write new firmware");
  EXPECT_EQ(record->internal_name, "Zentor.exe");
  EXPECT_EQ(record->original_filename, "Zentor.exe");
  EXPECT_EQ(record->file_version_text, "1.0.3.16");
  EXPECT_EQ(VersionLine("zentor", ZENTOR_BINARY), "zentor 1.0.3.16");
}

TEST(VersionResource, EmptyTextWithoutOne) {
  TempDir dir;
  WriteText(dir.File("plain.exe"), "MZ not a program");
  EXPECT_EQ(GetVersionText(dir.File("plain.exe"), true, true), "");
  EXPECT_EQ(GetVersionText(dir.File("missing.exe"), true, true), "");
  EXPECT_EQ(GetVersionText("", true, true), "");
}

}  // namespace
}  // namespace zentor
