#pragma once

// Whole-file reading and replacing, one copy for every part of the program.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace zentor {

enum class FileReadError {
  kNone,
  kMissing,     // nothing at the path
  kNotRegular,  // a folder, a pipe, a device: never opened, so a pipe cannot block
  kTooLarge,    // larger than the caller allows
  kUnreadable,  // could not be opened or read
};

// What the reading of a file says when it failed.
const char* FileReadErrorText(FileReadError error);

// Reads the whole regular file at path into bytes (replacing what they held).
// A file larger than max_bytes is not read. detail, when given, receives the
// system's reason of a failure where there is one.
FileReadError ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                            uint64_t max_bytes = UINT64_MAX, std::error_code* detail = nullptr);
FileReadError ReadWholeFile(const std::filesystem::path& path, std::string& text,
                            uint64_t max_bytes = UINT64_MAX, std::error_code* detail = nullptr);

// Writes bytes as the whole new content of path: first into a temporary file
// beside it, which then replaces path by a rename. A reader sees either the
// old or the new content, never a cut file; a symbolic link at path is
// replaced itself, its target is never written through; on failure path is
// left as it was and the temporary file is removed. Returns the reason of a
// failure, or no error.
std::error_code ReplaceFileContent(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes);

}  // namespace zentor
