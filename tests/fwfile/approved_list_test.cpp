// The approved list: sha256sum's lines, a list that is there but cannot be
// used, and the reasons a run gives.

#include "fwfile/approved_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_files.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

const std::string kIo16 = "38a1805e55ccaa90b0fb55e415f8a804e5ab5dba80816c02bbb465c1b3bc3ecc";
const std::string kAi8 = "c4d219a58a607bbc778f32f4ded7874102ea61bf5e60a2cf6c15e6bc2c884b33";

TEST(ApprovedList, ReadsWhatSha256sumWrites) {
  // Text and binary mode, an escaped name, upper case, comments, blank
  // lines and CRLF line ends.
  const std::string text =
      "# approved by QA\r\n" + kIo16 + "  sample-io16.zpk\r\n" + "\r\n" + "   # indented note\n" +
      "\\C4D219A58A607BBC778F32F4DED7874102EA61BF5E60A2CF6C15E6BC2C884B33 *dir\\\\ai8.zpk\n";
  const ApprovedList list = ParseApprovedList(text, "qa.approved");
  EXPECT_EQ(list.problem, "");
  EXPECT_EQ(list.hashes, (std::set<std::string>{kIo16, kAi8}));
  EXPECT_EQ(ApprovalRefusal(list, kAi8), std::nullopt);
  const std::string other(64, '0');
  EXPECT_EQ(ApprovalRefusal(list, other), "not on the approved list (sha256 " + other + ")");
  // An empty list approves nothing.
  EXPECT_TRUE(ApprovalRefusal(ParseApprovedList(""), kIo16).has_value());
}

TEST(ApprovedList, ALineThatIsNoEntryRefusesEveryFile) {
  const char* bad_lines[] = {
      "38a1805e  sample-io16.zpk",                // hash cut short
      "sample-io16.zpk  38a1805e55",              // the other way round
      "38a1805e55ccaa90b0fb55e415f8a804e5ab5dba80816c02bbb465c1b3bc3ecc",  // no name
      "38a1805e55ccaa90b0fb55e415f8a804e5ab5dba80816c02bbb465c1b3bc3ecc  ",  // empty name
      "38a1805e55ccaa90b0fb55e415f8a804e5ab5dba80816c02bbb465c1b3bc3ecc\tx.zpk",
      "g8a1805e55ccaa90b0fb55e415f8a804e5ab5dba80816c02bbb465c1b3bc3ecc  x.zpk",
      "SHA256 (x.zpk) = 38a1805e55ccaa90b0fb55e415f8a804e5ab5dba80816c02bbb465c1b3bc3ecc",
  };
  for (const char* bad : bad_lines) {
    SCOPED_TRACE(bad);
    const ApprovedList list =
        ParseApprovedList(kIo16 + "  sample-io16.zpk\n" + bad + "\n", "qa.approved");
    EXPECT_EQ(list.problem, "line 2 is not \"SHA256  NAME\"");
    // Not even the good line before it counts.
    EXPECT_EQ(ApprovalRefusal(list, kIo16),
              "the approved list 'qa.approved' cannot be used (line 2 is not \"SHA256  NAME\"), "
              "so no file is approved");
  }
}

TEST(ApprovedList, PresentAbsentAndUnreadable) {
  testing::TempDir dir("approved_list");
  const fs::path file = dir.path() / "zentor.approved";
  // Absent: off where being there switches it on, a refusal where it was named.
  EXPECT_FALSE(LoadApprovedList(file, true).has_value());
  const std::optional<ApprovedList> named = LoadApprovedList(file, false);
  ASSERT_TRUE(named.has_value());
  EXPECT_FALSE(named->problem.empty());
  EXPECT_TRUE(ApprovalRefusal(*named, kIo16).has_value());

  testing::WriteText(file, kIo16 + "  sample-io16.zpk\n");
  for (const bool absent_is_off : {true, false}) {
    const std::optional<ApprovedList> present = LoadApprovedList(file, absent_is_off);
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(ApprovalRefusal(*present, kIo16), std::nullopt);
    EXPECT_TRUE(ApprovalRefusal(*present, kAi8).has_value());
  }

  // Something there that cannot be read as a file refuses every file, also
  // where an absent list would be off.
  fs::remove(file);
  fs::create_directory(file);
  const std::optional<ApprovedList> unreadable = LoadApprovedList(file, true);
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_FALSE(unreadable->problem.empty());
  const std::optional<std::string> refusal = ApprovalRefusal(*unreadable, kIo16);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("cannot be used"), std::string::npos) << *refusal;
}

}  // namespace
}  // namespace zentor
