#pragma once

// A read-back stream in a file of its own in the system's temporary folder,
// removed when it goes. std::tmpfile is not used: the Windows C library
// makes its files in the root of the current drive under names that
// parallel test processes share, so it fails now and then and hands back no
// stream.

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace zentor::testing {

class TempStream {
 public:
  TempStream() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    std::random_device random;
    for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
      const std::filesystem::path candidate =
          folder / ("zentor-test-" + std::to_string(random()) + "-" + std::to_string(random()) +
                    ".tmp");
      if (std::filesystem::exists(candidate, error)) continue;
      file_ = std::fopen(candidate.string().c_str(), "w+b");
      if (file_ != nullptr) path_ = candidate;
    }
    EXPECT_NE(file_, nullptr) << "no temporary stream could be made in " << folder.string();
  }
  ~TempStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove(path_, error);
  }
  TempStream(const TempStream&) = delete;
  TempStream& operator=(const TempStream&) = delete;

  std::FILE* get() const { return file_; }
  // Everything written so far.
  std::string Text() const {
    if (file_ == nullptr) return {};
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace zentor::testing
