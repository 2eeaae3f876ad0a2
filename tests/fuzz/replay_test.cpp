// Runs every kept fuzz input (regression cases and the seed corpus) through
// its target body, so the normal test build guards against old findings.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_entries.h"

namespace zentor::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Names a target by its folder in test output.
void PrintTo(const FuzzEntry& entry, std::ostream* out) { *out << entry.name; }

namespace {

class FuzzReplay : public ::testing::TestWithParam<FuzzEntry> {};

void Replay(const FuzzEntry& entry, const char* kind, bool must_exist) {
  const fs::path folder = fs::path(ZENTOR_FUZZ_DIR) / kind / entry.name;
  const std::vector<fs::path> files = InputsOf(folder);
  if (must_exist) {
    EXPECT_FALSE(files.empty()) << "no inputs in " << folder;
  }
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const FailureHandler previous =
        SetFailureHandler([](std::string_view message) { ADD_FAILURE() << message; });
    const std::vector<uint8_t> bytes = ReadAll(file);
    entry.run(Input(bytes.data(), bytes.size()));
    SetFailureHandler(previous);
  }
}

TEST_P(FuzzReplay, RegressionInputs) { Replay(GetParam(), "regressions", false); }

TEST_P(FuzzReplay, SeedCorpus) { Replay(GetParam(), "corpus", true); }

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(FuzzEntries()),
                         [](const ::testing::TestParamInfo<FuzzEntry>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace zentor::fuzz
