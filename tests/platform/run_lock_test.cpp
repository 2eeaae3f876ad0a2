// The run locks as lock files, and SIGINT and SIGTERM as a request to stop.

#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/interrupt_signals.h"
#include "tests/support/env_var.h"
#include "tests/support/test_files.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

TEST(FileRunLocksTest, OneHolderPerNameUntilReleased) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  FileRunLocks locks(folder);
  RunLockResult first = locks.TryAcquire("E_127.0.0.1_61682_r0_p3");
  ASSERT_EQ(first.outcome, RunLockOutcome::kHeld) << first.detail;
  // Made for this user alone.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  // A second holder, also in the same process, is refused; another module is not.
  FileRunLocks others(folder);
  EXPECT_EQ(others.TryAcquire("E_127.0.0.1_61682_r0_p3").outcome, RunLockOutcome::kBusy);
  RunLockResult beside = others.TryAcquire("E_127.0.0.1_61682_r0_p4");
  EXPECT_EQ(beside.outcome, RunLockOutcome::kHeld);
  first.hold.reset();
  EXPECT_EQ(others.TryAcquire("E_127.0.0.1_61682_r0_p3").outcome, RunLockOutcome::kHeld);
}

// A run that dies holding its lock leaves it free: the system drops the lock
// with the process.
TEST(FileRunLocksTest, LockOfAProcessThatEndedIsFree) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  const pid_t child = ::fork();
  if (child == 0) {
    FileRunLocks locks(folder);
    RunLockResult held = locks.TryAcquire("E_198.51.100.1_1_r0_p0");
    ::_exit(held.outcome == RunLockOutcome::kHeld ? 0 : 1);  // dies without releasing
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  FileRunLocks locks(folder);
  EXPECT_EQ(locks.TryAcquire("E_198.51.100.1_1_r0_p0").outcome, RunLockOutcome::kHeld);
}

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

// The first SIGINT or SIGTERM is counted, not fatal; the second has the
// default effect, so a program that does not stop can still be ended.
TEST(InterruptTest, FirstSignalIsNotedTheSecondEnds) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const pid_t child = ::fork();
    if (child == 0) {
      CatchFirstInterrupt();
      if (InterruptSignalCount() != 0) ::_exit(2);
      ::raise(signal_number);
      if (InterruptSignalCount() != 1) ::_exit(3);
      ::raise(signal_number);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
  }
}

}  // namespace
}  // namespace zentor
