// The settings file and the log under write faults: a save cut off after any
// number of bytes, a save killed at an arbitrary moment, a full disk and a
// read-only folder. The settings file is always either the old or the new
// one, whole; the log keeps every line written before the fault.
//
// The faults are made in a child process: RLIMIT_FSIZE makes every write past
// a given file size fail (as a full disk does), SIGKILL stops a save anywhere.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "update/run_log.h"
#include "shell/settings.h"
#include "tests/faults/fault_rig.h"

namespace zentor::faults {
namespace {

// A user's own section that every save must keep.
constexpr char kOldText[] =
    "[User]\nmine=kept\n[SETUP]\nLastRACK=1\nLastPOS=2\nLastPort=61682\nUsePort=0\n"
    "LastFile=old.zpk\nLastIP=127.0.0.1\n[LastIP]\n0=127.0.0.1\n";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

SettingsValues NewValues(int variant) {
  SettingsValues values;
  values.rack = 3;
  values.position = 7 + variant;
  values.port_text = "1234";
  values.use_port = true;
  values.flash_file = "firmware/new-" + std::to_string(variant) + ".zpk";
  values.ip_address = "127.0.0.2";
  // A long history makes the file span several writes of the kernel's pages.
  for (int i = 0; i < 40 + variant; ++i)
    values.ip_history.push_back("127.0.0." + std::to_string(i));
  return values;
}

bool Same(const SettingsValues& a, const SettingsValues& b) {
  return a.ip_history == b.ip_history && a.rack == b.rack && a.position == b.position &&
         a.port_text == b.port_text && a.use_port == b.use_port && a.flash_file == b.flash_file &&
         a.ip_address == b.ip_address;
}

// Files in the folder other than the settings file (a left-over temporary file).
std::vector<std::string> Strays(const fs::path& folder, const fs::path& keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != keep) names.push_back(entry.path().filename().string());
  }
  return names;
}

// Runs body in a child process whose files cannot grow beyond limit bytes;
// returns the child's exit status (body's result: 0 true, 1 false).
int InChildWithFileLimit(rlim_t limit, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SettingsFaults : public ::testing::Test {
 protected:
  SettingsFaults() : folder_("ini"), path_(folder_.path() / "zentor.ini") {}
  void SetUp() override { WriteText(path_, kOldText); }

  TempFolder folder_;
  fs::path path_;
};

// A save whose writes fail after k bytes, for every k up to the whole text:
// the old file stays as it was and the save reports the failure; once the
// whole text fits, the new file is there. No temporary file is left.
TEST_F(SettingsFaults, SaveCutOffAfterAnyByteLeavesOldOrNewFileWhole) {
  const SettingsValues values = NewValues(0);
  const std::string new_text = MergeSettingsText(kOldText, values);
  ASSERT_GT(new_text.size(), 500u);
  for (size_t k = 0; k <= new_text.size(); ++k) {
    SCOPED_TRACE("writes fail after " + std::to_string(k) + " bytes");
    WriteText(path_, kOldText);
    const int status = InChildWithFileLimit(k, [this, &values] {
      return SaveSettings(path_.string(), values).ok();
    });
    const std::string text = ReadText(path_);
    if (k < new_text.size()) {
      ASSERT_EQ(status, 1);
      ASSERT_EQ(text, kOldText);
    } else {
      ASSERT_EQ(status, 0);
      ASSERT_EQ(text, new_text);
    }
    ASSERT_EQ(Strays(folder_.path(), path_), std::vector<std::string>{});
  }
}

// A full disk: the save fails with a reason that names the file, the old
// file is untouched, nothing else is left in the folder.
TEST_F(SettingsFaults, FullDiskKeepsTheOldFileAndSaysWhy) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    const SettingsWriteResult saved = SaveSettings(path_.string(), NewValues(0));
    ::_exit(!saved.ok() && saved.detail.find("zentor.ini") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadText(path_), kOldText);
  EXPECT_EQ(Strays(folder_.path(), path_), std::vector<std::string>{});
}

// A save killed at an arbitrary moment of a run of saves: the file holds
// one of the two value sets whole, with the user's own section.
TEST_F(SettingsFaults, SaveKilledAtAnyMomentLeavesAWholeFile) {
  const SettingsValues a = NewValues(0);
  const SettingsValues b = NewValues(1);
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteText(path_, kOldText);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      for (int i = 0;; ++i) {
        SaveSettings(path_.string(), i % 2 == 0 ? a : b);
        const char done = 1;
        if (::write(ready[1], &done, 1) != 1) ::_exit(1);
      }
    }
    ::close(ready[1]);
    // Let a few saves finish, then kill the child in the middle of the next.
    const int saves = 1 + static_cast<int>(rng() % 6);
    char done = 0;
    for (int i = 0; i < saves; ++i) ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);

    const std::string text = ReadText(path_);
    const SettingsValues loaded = ParseSettingsText(text, kFactoryDefaultIp);
    EXPECT_TRUE(Same(loaded, a) || Same(loaded, b)) << text;
    EXPECT_NE(text.find("mine=kept"), std::string::npos) << text;
    // A killed save may leave its temporary file, never a cut settings
    // file; the next save removes what the killed one left.
    for (const std::string& stray : Strays(folder_.path(), path_)) {
      EXPECT_EQ(stray.rfind("zentor.ini.zentor-save." + std::to_string(pid) + ".", 0), 0u)
          << stray;
    }
    ASSERT_TRUE(SaveSettings(path_.string(), a).ok());
    EXPECT_EQ(Strays(folder_.path(), path_), std::vector<std::string>{});
  }
}

// A folder the user may read but not write: loading works, saving fails
// with a reason and leaves the file as it was. Root may write anywhere, so
// then the save runs as the unprivileged user "nobody".
TEST_F(SettingsFaults, ReadOnlyFolderRefusesTheSaveAndKeepsTheFile) {
  ::chmod(path_.c_str(), 0644);
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0555), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const SettingsValues loaded = LoadSettings(path_.string(), kFactoryDefaultIp);
    const SettingsWriteResult saved = SaveSettings(path_.string(), NewValues(0));
    const bool ok = loaded.flash_file == "old.zpk" && !saved.ok() && !saved.detail.empty();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(folder_.path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadText(path_), kOldText);
  EXPECT_EQ(Strays(folder_.path(), path_), std::vector<std::string>{});
}

// ---- The log ----

class LogFaults : public ::testing::Test {
 protected:
  LogFaults() : folder_("log"), path_(folder_.path() / "zentor.log") {}
  TempFolder folder_;
  fs::path path_;
};

// Writes that fail part-way through a run's lines never touch the lines of
// earlier runs: the log only ever grows at its end.
TEST_F(LogFaults, CutOffAppendKeepsEarlierRuns) {
  const std::string earlier = "module : A \nfile   : B\nresult : Firmware write successful\n";
  for (size_t k = 0; k < 40; k += 3) {
    SCOPED_TRACE("writes fail after " + std::to_string(k) + " more bytes");
    WriteText(path_, earlier);
    InChildWithFileLimit(earlier.size() + k, [this] {
      LogFile log;
      if (!log.Open(path_.string())) return false;
      log.WriteLine("module : ZSIM-IO16 V1.00 ");
      log.WriteLine("file   : FAULT-FW");
      log.WriteLine("result : Firmware write failed");
      log.Flush();
      log.Close();
      return true;
    });
    const std::string text = ReadText(path_);
    EXPECT_EQ(text.substr(0, earlier.size()), earlier);
    EXPECT_LE(text.size(), earlier.size() + k);
  }
}

// Writes that fail (the disk is full, here a file size limit) are said once,
// however many lines follow, and the runs go on.
TEST_F(LogFaults, FailedWritesWarnOnce) {
  WriteText(path_, "older\n");
  const int warnings = InChildWithFileLimit(10, [this] {
    int count = 0;
    LogFile log;
    log.SetWarning([&count](const std::string&) { ++count; });
    if (!log.Open(path_.string())) return false;
    for (int i = 0; i < 20; ++i) {
      log.WriteLine("result : Firmware write failed");
      log.Flush();
    }
    log.Close();
    return count == 1;
  });
  EXPECT_EQ(warnings, 0) << "exactly one warning";
}

// A log on a full disk (/dev/full takes no byte) is a device, not a file:
// it is not opened, and the run reports its outcome as if there were no log.
TEST_F(LogFaults, FullDiskLogDoesNotChangeTheRun) {
  RunSetup setup;
  setup.log_path = "/dev/full";
  FaultRun run(setup);
  const RunOutcome outcome = run.Run();
  EXPECT_EQ(outcome.code, kResultOk);
  EXPECT_TRUE(run.ModuleHoldsImage());
}

// A log that cannot be opened (its folder is missing): the run goes on
// without one.
TEST_F(LogFaults, UnopenableLogDoesNotChangeTheRun) {
  LogFile log;
  std::vector<std::string> warnings;
  log.SetWarning([&warnings](const std::string& text) { warnings.push_back(text); });
  EXPECT_FALSE(log.Open((folder_.path() / "missing" / "zentor.log").string()));
  // Said once, so a user knows the runs leave no record.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "the log " + (folder_.path() / "missing" / "zentor.log").string() +
                             " cannot be written: No such file or directory; the runs go on "
                             "without it");
  RunSetup setup;
  setup.log_path = (folder_.path() / "missing" / "zentor.log").string();
  FaultRun run(setup);
  EXPECT_EQ(run.Run().code, kResultOk);
  EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
}

}  // namespace
}  // namespace zentor::faults
