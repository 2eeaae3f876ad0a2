#include "base/file_io.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(FileIo, ReadsWholeFilesAndSaysWhyNot) {
  TempDir dir("base_read");
  testing::WriteText(dir.File("a.bin"), std::string("\0\1\2abc", 6));
  std::vector<uint8_t> bytes{9, 9};
  EXPECT_EQ(ReadWholeFile(dir.File("a.bin"), bytes), FileReadError::kNone);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2, 'a', 'b', 'c'}));

  EXPECT_EQ(ReadWholeFile(dir.File("missing"), bytes), FileReadError::kMissing);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadWholeFile(dir.path(), bytes), FileReadError::kNotRegular);
  EXPECT_EQ(ReadWholeFile(dir.File("a.bin"), bytes, 5), FileReadError::kTooLarge);
  EXPECT_EQ(ReadWholeFile(dir.File("a.bin"), bytes, 6), FileReadError::kNone);
}

#ifndef _WIN32
// mkfifo is POSIX-only; the Windows test below uses a named pipe.
TEST(FileIo, APipeIsNeverOpenedSoItCannotBlock) {
  TempDir dir("base_fifo");
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  std::string text;
  EXPECT_EQ(ReadWholeFile(dir.File("pipe"), text), FileReadError::kNotRegular);
}
#else
// A pipe or a device is refused before it is opened: as not regular, or as
// missing where the C library cannot tell its kind (Wine says so for all of
// them). Opening the pipe, the console or a serial port would wait.
TEST(FileIo, PipesAndDevicesAreNeverOpenedSoTheyCannotBlock) {
  const wchar_t kPipeName[] = L"\\\\.\\pipe\\zentor_base_test";
  HANDLE pipe =
      ::CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::vector<fs::path> names = {kPipeName, "CON", "conin$", "NUL", "COM1", "nul.zpk"};
  for (const fs::path& name : names) {
    std::string text;
    const FileReadError result = ReadWholeFile(name, text);
    EXPECT_TRUE(result == FileReadError::kNotRegular || result == FileReadError::kMissing)
        << name << ": " << FileReadErrorText(result);
  }
  ::CloseHandle(pipe);
}
#endif

size_t EntriesIn(const fs::path& folder) {
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  return entries;
}

TEST(FileIo, ReplacingWritesTheWholeNewContentAndLeavesNoTemporaryFile) {
  // Names relative to a fresh folder that holds a folder "sub".
  std::vector<fs::path> names = {"out.bin", "sub/out.bin", fs::path(u8"caf\u00e9 \u4e2d.ini")};
#ifdef _WIN32
  names.push_back("sub\\out.bin");
#endif
  for (const fs::path& name : names) {
    TempDir dir("base_replace");
    fs::create_directory(dir.path() / "sub");
    const fs::path path = dir.path() / name;
    testing::WriteText(path, "old content that is longer");
    ASSERT_FALSE(ReplaceFileContent(path, Bytes("new"))) << name;
    EXPECT_EQ(testing::ReadText(path), "new") << name;
    EXPECT_EQ(EntriesIn(path.parent_path()), path.parent_path() == dir.path() ? 2u : 1u) << name;
  }
}

TEST(FileIo, ReplacingASymbolicLinkNeverWritesThroughIt) {
  TempDir dir("base_link");
  const std::string target = dir.File("precious.txt");
  testing::WriteText(target, "keep me");
  std::error_code error;
  fs::create_symlink(target, dir.File("firmware.bin"), error);
  // Windows lets only privileged users or developer mode make links.
  if (error) GTEST_SKIP() << "this system refuses a symbolic link: " << error.message();
  ASSERT_FALSE(ReplaceFileContent(dir.File("firmware.bin"), Bytes("image")));
  EXPECT_EQ(testing::ReadText(target), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir.File("firmware.bin")));
  EXPECT_EQ(testing::ReadText(dir.File("firmware.bin")), "image");
}

TEST(FileIo, ReplacingAFolderFailsAndLeavesBothAndNoTemporaryFile) {
  TempDir dir("base_folder");
  fs::create_directory(dir.path() / "settings.ini");
  testing::WriteText(dir.path() / "settings.ini" / "inside.txt", "kept");
  EXPECT_TRUE(ReplaceFileContent(dir.path() / "settings.ini", Bytes("new")));
  EXPECT_EQ(testing::ReadText(dir.path() / "settings.ini" / "inside.txt"), "kept");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

#ifndef _WIN32
// Windows ignores the read-only attribute of a folder.
// Replaces the file as a user who may not write its folder: this user with the
// folder made read-only, or, for root, who writes anyway, the user nobody in
// a child process. True when the replace failed.
bool ReplaceFailsWithoutWriteAccess(const TempDir& dir, const std::string& path) {
  if (::geteuid() != 0) {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool failed = static_cast<bool>(ReplaceFileContent(path, Bytes("new")));
    fs::permissions(dir.path(), fs::perms::owner_all);
    return failed;
  }
  constexpr uid_t kNobody = 65534;
  // Others may look into the folder but not write it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(2);
    }
    ::_exit(ReplaceFileContent(path, Bytes("new")) ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileIo, ReplacingInAFolderThatCannotBeWrittenFailsAndKeepsTheOldFile) {
  TempDir dir("base_readonly");
  const std::string path = dir.File("kept.bin");
  testing::WriteText(path, "old");
  EXPECT_TRUE(ReplaceFailsWithoutWriteAccess(dir, path));
  EXPECT_EQ(testing::ReadText(path), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}
#endif

}  // namespace
}  // namespace zentor
