#include "base/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(FileIo, APipeIsNeverOpenedSoItCannotBlock) {
  TempDir dir("base_fifo");
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  std::string text;
  EXPECT_EQ(ReadWholeFile(dir.File("pipe"), text), FileReadError::kNotRegular);
}

TEST(FileIo, ReplacingWritesTheWholeNewContentAndLeavesNoTemporaryFile) {
  TempDir dir("base_replace");
  const std::string path = dir.File("out.bin");
  testing::WriteText(path, "old content that is longer");
  ASSERT_FALSE(ReplaceFileContent(path, Bytes("new")));
  EXPECT_EQ(testing::ReadText(path), "new");
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(FileIo, ReplacingASymbolicLinkNeverWritesThroughIt) {
  TempDir dir("base_link");
  const std::string target = dir.File("precious.txt");
  testing::WriteText(target, "keep me");
  fs::create_symlink(target, dir.File("firmware.bin"));
  ASSERT_FALSE(ReplaceFileContent(dir.File("firmware.bin"), Bytes("image")));
  EXPECT_EQ(testing::ReadText(target), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir.File("firmware.bin")));
  EXPECT_EQ(testing::ReadText(dir.File("firmware.bin")), "image");
}

TEST(FileIo, ReplacingInAFolderThatCannotBeWrittenFailsAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir("base_readonly");
  const std::string path = dir.File("kept.bin");
  testing::WriteText(path, "old");
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(ReplaceFileContent(path, Bytes("new")));
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(testing::ReadText(path), "old");
}

}  // namespace
}  // namespace zentor
