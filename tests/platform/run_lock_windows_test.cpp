// The run locks as locked files on Windows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/run_lock.h"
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

// A file where the folder should be: no lock, and the run is told why.
TEST(WindowsRunLocksTest, FileInPlaceOfTheFolderGivesNoLock) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  std::ofstream(folder) << "not a folder";
  const RunLockResult result = FileRunLocks(folder).TryAcquire("x");
  EXPECT_EQ(result.outcome, RunLockOutcome::kUnavailable);
  EXPECT_NE(result.detail.find(folder), std::string::npos) << result.detail;
}

TEST(WindowsRunLocksTest, FolderIsInTheLocalApplicationDataElseTemp) {
  testing::SetEnvVar("LOCALAPPDATA", "C:\\Users\\tech\\AppData\\Local");
  EXPECT_EQ(RunLockFolder(), "C:\\Users\\tech\\AppData\\Local\\zentor");
  testing::UnsetEnvVar("LOCALAPPDATA");
  testing::SetEnvVar("TEMP", "D:\\scratch\\");
  EXPECT_EQ(RunLockFolder(), "D:\\scratch\\zentor");
}

}  // namespace
}  // namespace zentor
