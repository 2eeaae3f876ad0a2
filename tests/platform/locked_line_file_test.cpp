#include "platform/locked_line_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_files.h"

#ifndef _WIN32
#include "../support/child_process.h"
#endif

namespace zentor {
namespace {

using testing::TempDir;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every line of the file is "TAG k FILLER" with the whole filler; returns the
// numbers seen per tag, and fails on a line that is not whole.
std::map<std::string, std::multiset<int>> WholeLines(const std::string& text,
                                                     size_t filler_bytes) {
  std::map<std::string, std::multiset<int>> seen;
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string tag, filler;
    int number = -1;
    words >> tag >> number >> filler;
    EXPECT_EQ(filler, std::string(filler_bytes, 'x')) << "a line not whole: " << line.substr(0, 40);
    EXPECT_TRUE(words.eof());
    seen[tag].insert(number);
  }
  return seen;
}

void ExpectAll(const std::multiset<int>& numbers, int count) {
  ASSERT_EQ(numbers.size(), static_cast<size_t>(count));
  int expected = 0;
  for (int number : numbers) EXPECT_EQ(number, expected++);
}

TEST(LockedLineFile, ParallelThreadsAppendWholeLines) {
  TempDir dir("zentor_lines");
  const std::filesystem::path path = dir.path() / "lines.jsonl";
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  // Longer than one pipe buffer, so a line written in pieces would show.
  constexpr size_t kFiller = 9000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path, t] {
      LockedLineFile file(path.string());
      for (int k = 0; k < kPerThread; ++k) {
        EXPECT_TRUE(file.AppendLine("t" + std::to_string(t) + " " + std::to_string(k) + " " +
                                    std::string(kFiller, 'x'))
                        .ok());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto seen = WholeLines(ReadText(path), kFiller);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads));
  for (const auto& [tag, numbers] : seen) ExpectAll(numbers, kPerThread);
}

TEST(LockedLineFile, LineAfterATornOneStartsOnItsOwn) {
  TempDir dir("zentor_lines");
  const std::filesystem::path path = dir.path() / "lines.jsonl";
  { std::ofstream(path, std::ios::binary) << "whole\n{\"cut"; }
  LockedLineFile file(path.string());
  ASSERT_TRUE(file.AppendLine("next").ok());
  EXPECT_EQ(ReadText(path), "whole\n{\"cut\nnext\n");
}

TEST(LockedLineFile, FailureSaysWhere) {
  TempDir dir("zentor_lines");
  // A folder where the file should be.
  LockedLineFile file(dir.path().string());
  const LineAppendResult result = file.AppendLine("x");
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.error.find(dir.path().string()), std::string::npos) << result.error;
}

#ifndef _WIN32
TEST(LockedLineFile, TwoProcessesAtOnceAppendWholeLines) {
  TempDir dir("zentor_lines");
  const std::filesystem::path path = dir.path() / "lines.jsonl";
  constexpr int kCount = 300;
  constexpr size_t kFiller = 5000;
  const std::string program = ZENTOR_LINE_APPENDER;
  testing::ChildProcess first({program, path.string(), "a", std::to_string(kCount), "4",
                               std::to_string(kFiller)});
  testing::ChildProcess second({program, path.string(), "b", std::to_string(kCount), "4",
                                std::to_string(kFiller)});
  EXPECT_EQ(first.Wait(), 0) << first.out();
  EXPECT_EQ(second.Wait(), 0) << second.out();
  const auto seen = WholeLines(ReadText(path), kFiller);
  ASSERT_EQ(seen.size(), 2u);
  ExpectAll(seen.at("a"), kCount);
  ExpectAll(seen.at("b"), kCount);
}
#endif

}  // namespace
}  // namespace zentor
