// The machine's run locks as lock files, and SIGINT and SIGTERM as a request to stop.

#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/interrupt_signals.h"
#include "platform/system_clock.h"
#include "tests/support/env_var.h"
#include "tests/support/test_files.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

// The uid of the account "nobody", which root's tests use as another account.
constexpr uid_t kOtherAccount = 65534;

bool IsRoot() { return ::geteuid() == 0; }

// What TryAcquire gave in a child process, as "<outcome> <detail>". With
// as_other the child first becomes another account when the test runs as
// root (so that the folder's permissions bind it); then the folders on the
// way must be open to it, as the test's temporary folder is made for its
// owner alone.
std::string AcquireInChild(const std::string& folder, const std::string& name, bool as_other,
                           int hold_fd = -1, int hold_write_fd = -1) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (hold_write_fd >= 0) ::close(hold_write_fd);
    if (as_other && IsRoot() && (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherAccount, kOtherAccount, kOtherAccount) != 0 ||
                                 ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0)) {
      ::_exit(3);
    }
    const RunLockResult result = FileRunLocks(folder).TryAcquire(name);
    const char* outcome = result.outcome == RunLockOutcome::kHeld   ? "held"
                          : result.outcome == RunLockOutcome::kBusy ? "busy"
                                                                    : "unavailable";
    const std::string text = std::string(outcome) + " " + result.detail;
    if (::write(out[1], text.data(), text.size()) < 0) ::_exit(4);
    // Holds the lock until the test closes the write end of the hold pipe.
    if (hold_fd >= 0 && result.hold) {
      ::close(out[1]);
      char byte = 0;
      while (::read(hold_fd, &byte, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(out[0]);
  if (hold_fd < 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return text;
}

TEST(FileRunLocksTest, OneHolderPerNameUntilReleased) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  FileRunLocks locks(folder);
  RunLockResult first = locks.TryAcquire("E_127.0.0.1_61682_slot3");
  ASSERT_EQ(first.outcome, RunLockOutcome::kHeld) << first.detail;
  // Made for every account, each of which may add files but not remove
  // another's; the lock file readable by all, writable by none.
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01777u);
  ASSERT_EQ(::lstat((folder + "/E_127.0.0.1_61682_slot3.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  // A second holder, also in the same process, is refused; another module is not.
  FileRunLocks others(folder);
  EXPECT_EQ(others.TryAcquire("E_127.0.0.1_61682_slot3").outcome, RunLockOutcome::kBusy);
  RunLockResult beside = others.TryAcquire("E_127.0.0.1_61682_slot4");
  EXPECT_EQ(beside.outcome, RunLockOutcome::kHeld);
  first.hold.reset();
  EXPECT_EQ(others.TryAcquire("E_127.0.0.1_61682_slot3").outcome, RunLockOutcome::kHeld);
}

// A run that dies holding its lock leaves it free: the system drops the lock
// with the process.
TEST(FileRunLocksTest, LockOfAProcessThatEndedIsFree) {
  testing::TempDir dir("run_lock");
  const std::string folder = dir.File("zentor");
  const pid_t child = ::fork();
  if (child == 0) {
    FileRunLocks locks(folder);
    RunLockResult held = locks.TryAcquire("E_198.51.100.1_1_slot0");
    ::_exit(held.outcome == RunLockOutcome::kHeld ? 0 : 1);  // dies without releasing
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  FileRunLocks locks(folder);
  EXPECT_EQ(locks.TryAcquire("E_198.51.100.1_1_slot0").outcome, RunLockOutcome::kHeld);
}

// The locks are one set for every account: a lock file made and held by one
// account is busy for another, which opens it read-only. Needs root, to be
// the other account.
TEST(FileRunLocksTest, AnotherAccountIsRefusedTheHeldLock) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to act as a second account";
  testing::TempDir dir("run_lock");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  const std::string folder = dir.File("zentor");
  RunLockResult held = FileRunLocks(folder).TryAcquire("E_127.0.0.1_61682_slot3");
  ASSERT_EQ(held.outcome, RunLockOutcome::kHeld) << held.detail;
  EXPECT_EQ(AcquireInChild(folder, "E_127.0.0.1_61682_slot3", true),
            "busy " + folder + "/E_127.0.0.1_61682_slot3.lock");
  // The other account makes a lock file of its own, which root then finds
  // busy while that account holds it.
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  EXPECT_EQ(AcquireInChild(folder, "E_127.0.0.1_61682_slot4", true, hold[0], hold[1]).rfind("held ", 0), 0u);
  EXPECT_EQ(FileRunLocks(folder).TryAcquire("E_127.0.0.1_61682_slot4").outcome,
            RunLockOutcome::kBusy);
  ::close(hold[1]);
  ::close(hold[0]);
  while (::wait(nullptr) > 0) {
  }
  EXPECT_EQ(FileRunLocks(folder).TryAcquire("E_127.0.0.1_61682_slot4").outcome,
            RunLockOutcome::kHeld);
}

// A lock folder or lock file that cannot serve: no lock (kUnavailable), and
// the detail names the place and what is wrong with it. Nothing is made or
// followed there.
struct UnusableCase {
  const char* name;
  // Prepares the folder (or what is in its place) at path.
  std::function<void(const std::string& path)> prepare;
  const char* said;  // the end of the detail, after "the lock folder <path> "
  bool as_other;     // tried as another account when the test runs as root
  bool needs_root;
};

void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

class UnusableLockPlace : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableLockPlace, GivesNoLockAndSaysWhy) {
  const UnusableCase& c = GetParam();
  if (c.needs_root && !IsRoot()) GTEST_SKIP() << "needs root to give the folder to another account";
  testing::TempDir dir("run_lock");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  const std::string folder = dir.File("zentor");
  c.prepare(folder);
  const std::string said = AcquireInChild(folder, "E_127.0.0.1_61682_slot3", c.as_other);
  EXPECT_EQ(said.rfind("unavailable ", 0), 0u) << said;
  EXPECT_NE(said.find(folder), std::string::npos) << said;
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(dir.File("elsewhere") + "/E_127.0.0.1_61682_slot3.lock"))
      << "nothing made through a link";
}

void MakeFolder(const std::string& path, fs::perms perms) {
  fs::create_directory(path);
  fs::permissions(path, perms);
}

std::string Beside(const std::string& path, const char* name) {
  return (fs::path(path).parent_path() / name).string();
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnusableLockPlace,
    ::testing::Values(
        UnusableCase{"group_writable_without_sticky_bit",
                     [](const std::string& path) {
                       MakeFolder(path, fs::perms::owner_all | fs::perms::group_all |
                                            fs::perms::others_read | fs::perms::others_exec);
                     },
                     "may be written by other accounts without the sticky bit (mode 0775)", false,
                     false},
        UnusableCase{"world_writable_without_sticky_bit",
                     [](const std::string& path) { MakeFolder(path, fs::perms::all); },
                     "may be written by other accounts without the sticky bit (mode 0777)", false,
                     false},
        UnusableCase{"owned_by_another_account",
                     [](const std::string& path) {
                       MakeFolder(path, fs::perms::all | fs::perms::sticky_bit);
                       if (::chown(path.c_str(), kOtherAccount, kOtherAccount) != 0) {
                         ADD_FAILURE() << "chown";
                       }
                     },
                     "is owned by another account (uid 65534)", false, true},
        UnusableCase{"file_in_its_place",
                     [](const std::string& path) { testing::WriteText(path, "not a folder"); },
                     "is not a folder (a file is in its place)", false, false},
        UnusableCase{"link_in_its_place",
                     [](const std::string& path) {
                       MakeFolder(Beside(path, "elsewhere"), fs::perms::all | fs::perms::sticky_bit);
                       fs::create_directory_symlink(Beside(path, "elsewhere"), path);
                     },
                     "is a link, not a folder", false, false},
        UnusableCase{"read_only",
                     [](const std::string& path) {
                       MakeFolder(path, fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
                     },
                     ": Permission denied", true, false},
        UnusableCase{"read_only_parent",
                     [](const std::string& path) {
                       fs::permissions(fs::path(path).parent_path(),
                                       fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::others_exec);
                     },
                     "cannot be made: Permission denied", true, false},
        UnusableCase{"link_in_place_of_the_lock_file",
                     [](const std::string& path) {
                       MakeFolder(path, fs::perms::all | fs::perms::sticky_bit);
                       MakeFolder(Beside(path, "elsewhere"), fs::perms::all);
                       fs::create_symlink(Beside(path, "elsewhere") + "/E_127.0.0.1_61682_slot3.lock",
                                          path + "/E_127.0.0.1_61682_slot3.lock");
                     },
                     "E_127.0.0.1_61682_slot3.lock is a link", false, false},
        UnusableCase{"pipe_in_place_of_the_lock_file",
                     [](const std::string& path) {
                       MakeFolder(path, fs::perms::all | fs::perms::sticky_bit);
                       if (::mkfifo((path + "/E_127.0.0.1_61682_slot3.lock").c_str(), 0666) != 0) {
                         ADD_FAILURE() << "mkfifo";
                       }
                     },
                     "E_127.0.0.1_61682_slot3.lock is not a plain file", false, false}),
    [](const ::testing::TestParamInfo<UnusableCase>& place) { return place.param.name; });

// One folder for the machine, whoever runs: the runtime folder of the
// account plays no part; an absolute ZENTOR_LOCK_FOLDER names another.
TEST(FileRunLocksTest, FolderIsOneForTheMachine) {
  testing::UnsetEnvVar(kLockFolderVariable);
  struct stat info {};
  const bool run_lock = ::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode);
  const std::string machine = run_lock ? "/run/lock/zentor" : RunLockFolder();
  EXPECT_EQ(RunLockFolder(), machine);
  testing::SetEnvVar("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(RunLockFolder(), machine);
  testing::UnsetEnvVar("XDG_RUNTIME_DIR");
  EXPECT_EQ(RunLockFolder(), machine);
  testing::SetEnvVar(kLockFolderVariable, "relative/dir");
  EXPECT_EQ(RunLockFolder(), machine);
  testing::SetEnvVar(kLockFolderVariable, "/srv/locks");
  EXPECT_EQ(RunLockFolder(), "/srv/locks");
  testing::UnsetEnvVar(kLockFolderVariable);
}

// Every SIGINT or SIGTERM is counted, none is fatal (the second used to end
// the process, in the middle of a run and its log block), and each wakes a
// wait of the system clock at once: a wait of a minute whose stop looks at
// the count ends when the signal comes from another thread.
TEST(InterruptTest, EverySignalIsCountedAndWakesTheClock) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const pid_t child = ::fork();
    if (child == 0) {
      CountInterruptSignals();
      if (InterruptSignalCount() != 0) ::_exit(2);
      std::thread sender([signal_number] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), signal_number);
      });
      Clock& clock = SystemClock();
      const uint32_t start = clock.TickCount();
      const bool whole = clock.SleepUnless(std::chrono::milliseconds(60000),
                                           [] { return InterruptSignalCount() > 0; });
      sender.join();
      if (whole || TicksBetween(start, clock.TickCount()) > 10000) ::_exit(3);
      ::raise(signal_number);
      ::raise(signal_number);
      ::_exit(InterruptSignalCount() == 3 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace zentor
