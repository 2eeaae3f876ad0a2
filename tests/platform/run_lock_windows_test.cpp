// The run locks as locked files on Windows.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/program_path.h"
#include "platform/run_lock.h"
#include "platform/windows_text.h"
#include "tests/support/env_var.h"
#include "tests/support/test_files.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

TEST(WindowsRunLocksTest, OneHolderPerNameUntilReleased) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  FileRunLocks locks(folder);
  RunLockResult first = locks.TryAcquire("E_127.0.0.1_61682_r0_p3");
  ASSERT_EQ(first.outcome, RunLockOutcome::kHeld) << first.detail;
  EXPECT_TRUE(fs::is_directory(folder));
  // A second holder, also in the same process, is refused; another module is not.
  FileRunLocks others(folder);
  RunLockResult busy = others.TryAcquire("E_127.0.0.1_61682_r0_p3");
  EXPECT_EQ(busy.outcome, RunLockOutcome::kBusy) << busy.detail;
  RunLockResult beside = others.TryAcquire("E_127.0.0.1_61682_r0_p4");
  EXPECT_EQ(beside.outcome, RunLockOutcome::kHeld) << beside.detail;
  first.hold.reset();
  EXPECT_EQ(others.TryAcquire("E_127.0.0.1_61682_r0_p3").outcome, RunLockOutcome::kHeld);
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

// Bounds on the waits for the holder process, milliseconds.
constexpr DWORD kHolderAnswerWaitMs = 20000;
constexpr DWORD kHolderEndWaitMs = 10000;
constexpr DWORD kHolderPollMs = 10;

// The holder program beside this test program, started on the lock NAME in
// FOLDER; its first line of output tells what came of its TryAcquire. Killed
// when the test ends.
class HolderProcess {
 public:
  HolderProcess(const std::string& folder, const std::string& name) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end_, &write_end, &inherit, 0)) return;
    ::SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    const fs::path program = ProgramPath().parent_path() / ZENTOR_RUN_LOCK_HOLDER;
    std::wstring command = L"\"" + program.wstring() + L"\" \"" + WideFromAnsi(folder) +
                           L"\" " + WideFromAnsi(name);
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info_) != 0;
    ::CloseHandle(write_end);
  }
  ~HolderProcess() {
    if (started_) {
      Kill();
      ::CloseHandle(info_.hThread);
      ::CloseHandle(info_.hProcess);
    }
    if (read_end_ != nullptr) ::CloseHandle(read_end_);
  }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  // The holder's first line: "held", "busy" or "unavailable: ..."; empty
  // when it ended or did not answer in time.
  std::string Answer() {
    std::string line;
    if (!started_) return line;
    const ULONGLONG deadline = ::GetTickCount64() + kHolderAnswerWaitMs;
    for (;;) {
      DWORD ready = 0;
      if (!::PeekNamedPipe(read_end_, nullptr, 0, nullptr, &ready, nullptr)) break;
      if (ready == 0) {
        // Nothing yet: wait for the holder's end, a little at a time.
        if (::GetTickCount64() >= deadline) break;
        ::WaitForSingleObject(info_.hProcess, kHolderPollMs);
        continue;
      }
      char c = 0;
      DWORD got = 0;
      if (!::ReadFile(read_end_, &c, 1, &got, nullptr) || got != 1 || c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }
  // Ends the holder as a crash would: no release, no clean-up of its own.
  bool Kill() {
    ::TerminateProcess(info_.hProcess, 9);
    return ::WaitForSingleObject(info_.hProcess, kHolderEndWaitMs) == WAIT_OBJECT_0;
  }
  bool started() const { return started_; }

 private:
  HANDLE read_end_ = nullptr;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

// The lock belongs to the process: while another process holds it, both a
// third process and this one are refused; once the holder is killed without
// releasing it, the next run gets it.
TEST(WindowsRunLocksTest, ProcessKilledWhileHoldingALockReleasesIt) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  const std::string name = "E_127.0.0.1_61682_r0_p3";
  HolderProcess first(folder, name);
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.Answer(), "held");
  HolderProcess second(folder, name);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Answer(), "busy");
  FileRunLocks locks(folder);
  EXPECT_EQ(locks.TryAcquire(name).outcome, RunLockOutcome::kBusy);
  ASSERT_TRUE(first.Kill());
  const RunLockResult after = locks.TryAcquire(name);
  EXPECT_EQ(after.outcome, RunLockOutcome::kHeld) << after.detail;
}

// A file where the folder should be: no lock, and the run is told why.
TEST(WindowsRunLocksTest, FileInPlaceOfTheFolderGivesNoLock) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  std::ofstream(folder) << "not a folder";
  const RunLockResult result = FileRunLocks(folder).TryAcquire("x");
  EXPECT_EQ(result.outcome, RunLockOutcome::kUnavailable);
  EXPECT_NE(result.detail.find(folder), std::string::npos) << result.detail;
}

// One folder for the machine, whoever runs: the account's own folders play
// no part; an absolute ZENTOR_LOCK_FOLDER names another.
TEST(WindowsRunLocksTest, FolderIsOneForTheMachine) {
  const std::string program_data = Variable("ProgramData");
  testing::UnsetEnvVar("ZENTOR_LOCK_FOLDER");
  testing::SetEnvVar("ProgramData", "D:\\data");
  EXPECT_EQ(RunLockFolder(), "D:\\data\\zentor-locks");
  testing::SetEnvVar("LOCALAPPDATA", "C:\\Users\\tech\\AppData\\Local");
  testing::SetEnvVar("TEMP", "D:\\scratch\\");
  EXPECT_EQ(RunLockFolder(), "D:\\data\\zentor-locks");
  testing::SetEnvVar("ZENTOR_LOCK_FOLDER", "relative");
  EXPECT_EQ(RunLockFolder(), "D:\\data\\zentor-locks");
  testing::SetEnvVar("ZENTOR_LOCK_FOLDER", "E:\\locks");
  EXPECT_EQ(RunLockFolder(), "E:\\locks");
  testing::UnsetEnvVar("ZENTOR_LOCK_FOLDER");
  testing::SetEnvVar("ProgramData", program_data.c_str());
}

// Two runs whose accounts' folders differ (LOCALAPPDATA, TEMP) take one
// lock: the second is refused while the first holds it. Such runs used to
// lock files of their own, and both wrote the module.
TEST(WindowsRunLocksTest, RunsOfOtherUserFoldersShareOneLock) {
  testing::TempDir dir("run_lock");
  testing::SetEnvVar("ZENTOR_LOCK_FOLDER", dir.File("machine").c_str());
  testing::SetEnvVar("LOCALAPPDATA", dir.File("a").c_str());
  testing::SetEnvVar("TEMP", dir.File("a").c_str());
  HolderProcess first("-", "E_127.0.0.1_61682_slot16");
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.Answer(), "held");
  testing::SetEnvVar("LOCALAPPDATA", dir.File("b").c_str());
  testing::SetEnvVar("TEMP", dir.File("b").c_str());
  HolderProcess second("-", "E_127.0.0.1_61682_slot16");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Answer(), "busy");
  testing::UnsetEnvVar("ZENTOR_LOCK_FOLDER");
}

}  // namespace
}  // namespace zentor
