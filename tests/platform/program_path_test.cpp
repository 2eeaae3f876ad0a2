#include "platform/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zentor {
namespace {

namespace fs = std::filesystem;

TEST(ProgramPath, NamesTheFileOfThisTestProgram) {
  const fs::path path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_EQ(path.filename(), fs::path(ZENTOR_TEST_PROGRAM_NAME)) << path;
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

}  // namespace
}  // namespace zentor
