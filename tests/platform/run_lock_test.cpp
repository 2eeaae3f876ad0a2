// The run locks as lock files, on POSIX and on Windows.

#include "platform/run_lock.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/env_var.h"
#include "tests/support/test_files.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

constexpr char kDyingHolderFolder[] = "ZENTOR_TEST_LOCK_FOLDER";

TEST(FileRunLocksTest, OneHolderPerNameUntilReleased) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  FileRunLocks locks(folder);
  RunLockResult first = locks.TryAcquire("E_127.0.0.1_61682_r0_p3");
  ASSERT_EQ(first.outcome, RunLockOutcome::kHeld) << first.detail;
#ifndef _WIN32
  // Made for this user alone.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
#endif
  // A second holder, also in the same process, is refused; another module is not.
  FileRunLocks others(folder);
  EXPECT_EQ(others.TryAcquire("E_127.0.0.1_61682_r0_p3").outcome, RunLockOutcome::kBusy);
  RunLockResult beside = others.TryAcquire("E_127.0.0.1_61682_r0_p4");
  EXPECT_EQ(beside.outcome, RunLockOutcome::kHeld);
  first.hold.reset();
  EXPECT_EQ(others.TryAcquire("E_127.0.0.1_61682_r0_p3").outcome, RunLockOutcome::kHeld);
  // The lock file stays and is used again.
  EXPECT_TRUE(fs::exists(fs::path(folder) / "E_127.0.0.1_61682_r0_p3.lock"));
}

TEST(FileRunLocksTest, NoLockWhereTheFolderCannotBe) {
  testing::TempDir dir("run_lock");
  testing::WriteText(dir.File("file"), "x");
  const RunLockResult taken = FileRunLocks(dir.File("file")).TryAcquire("x");
  EXPECT_EQ(taken.outcome, RunLockOutcome::kUnavailable);
  EXPECT_NE(taken.detail.find("file"), std::string::npos) << taken.detail;
}

#ifdef _WIN32

// Started as a program of its own by LockOfAProcessThatEndedIsFree (the
// variable names the folder): takes the lock and ends at once, before the
// tests, closing nothing.
const bool kDiesHoldingALock = [] {
  const char* folder = std::getenv(kDyingHolderFolder);
  if (folder == nullptr || *folder == '\0') return false;
  FileRunLocks locks(folder);
  const RunLockResult held = locks.TryAcquire("E_198.51.100.1_1_r0_p0");
  ::TerminateProcess(::GetCurrentProcess(), held.outcome == RunLockOutcome::kHeld ? 0 : 1);
  return true;
}();

// Runs this test program as the dying holder; its exit code.
DWORD RunDyingHolder(const std::string& folder) {
  wchar_t program[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command = L"\"";
  command += program;
  command += L"\"";
  testing::SetEnvVar(kDyingHolderFolder, folder.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  testing::UnsetEnvVar(kDyingHolderFolder);
  if (!started) return ::GetLastError() | 0x80000000u;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

// The folder lies in the user's own local data (or temporary) folder, never
// in a folder all users share.
TEST(FileRunLocksTest, FolderIsTheUsersLocalData) {
  const std::string folder = RunLockFolder();
  ASSERT_GE(folder.size(), 3u);
  EXPECT_EQ(folder[1], ':') << folder;
  const bool in_app_data = folder.ends_with("\\zentor\\locks");
  const bool in_temp = folder.ends_with("\\zentor-locks");
  EXPECT_TRUE(in_app_data || in_temp) << folder;
  FileRunLocks locks(folder);
  const RunLockResult taken = locks.TryAcquire("E_198.51.100.7_1_r0_p0");
  EXPECT_EQ(taken.outcome, RunLockOutcome::kHeld) << taken.detail;
}

#endif

// A run that dies holding its lock leaves it free: the system drops the lock
// with the process.
TEST(FileRunLocksTest, LockOfAProcessThatEndedIsFree) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
#ifdef _WIN32
  ASSERT_EQ(RunDyingHolder(folder), 0u);
#else
  const pid_t child = ::fork();
  if (child == 0) {
    FileRunLocks locks(folder);
    RunLockResult held = locks.TryAcquire("E_198.51.100.1_1_r0_p0");
    ::_exit(held.outcome == RunLockOutcome::kHeld ? 0 : 1);  // dies without releasing
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
#endif
  ASSERT_TRUE(fs::exists(fs::path(folder) / "E_198.51.100.1_1_r0_p0.lock"));
  FileRunLocks locks(folder);
  EXPECT_EQ(locks.TryAcquire("E_198.51.100.1_1_r0_p0").outcome, RunLockOutcome::kHeld);
}

#ifndef _WIN32

// A folder somebody else could put a file or a link into is not used; the
// run goes on without a lock. The checks are on the folder's mode and kind,
// so they hold when the tests run as root.
TEST(FileRunLocksTest, FolderOthersCanWriteIsNotUsed) {
  testing::TempDir dir("run_lock");
  const std::string open_folder = dir.File("open");
  fs::create_directory(open_folder);
  fs::permissions(open_folder, fs::perms::all);
  EXPECT_EQ(FileRunLocks(open_folder).TryAcquire("x").outcome, RunLockOutcome::kUnavailable);
  fs::create_directory(dir.File("real"));
  fs::permissions(dir.File("real"), fs::perms::owner_all);
  fs::create_directory_symlink(dir.File("real"), dir.File("link"));
  EXPECT_EQ(FileRunLocks(dir.File("link")).TryAcquire("x").outcome, RunLockOutcome::kUnavailable);
  EXPECT_TRUE(fs::is_empty(dir.File("real")));
}

TEST(FileRunLocksTest, FolderIsTheUsersRuntimeFolderOrTheirOwnInTmp) {
  testing::SetEnvVar("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(RunLockFolder(), "/run/user/4242/zentor");
  const std::string fallback = "/tmp/zentor-" + std::to_string(::geteuid());
  testing::SetEnvVar("XDG_RUNTIME_DIR", "relative/dir");
  EXPECT_EQ(RunLockFolder(), fallback);
  testing::UnsetEnvVar("XDG_RUNTIME_DIR");
  EXPECT_EQ(RunLockFolder(), fallback);
}

#endif

}  // namespace
}  // namespace zentor
