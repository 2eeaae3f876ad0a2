#include "base/file_io.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace zentor {
namespace {

constexpr size_t kReadChunkBytes = 64 * 1024;

template <typename Buffer>
FileReadError ReadInto(const std::filesystem::path& path, Buffer& out, uint64_t max_bytes,
                       std::error_code* detail) {
  std::error_code ec;
  out.clear();
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return FileReadError::kMissing;
  if (ec) {
    if (detail != nullptr) *detail = ec;
    return FileReadError::kUnreadable;
  }
  if (!std::filesystem::is_regular_file(status)) return FileReadError::kNotRegular;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > max_bytes) return FileReadError::kTooLarge;

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (detail != nullptr) *detail = std::make_error_code(std::errc::permission_denied);
    return FileReadError::kUnreadable;
  }
  if (!ec) out.reserve(static_cast<size_t>(size));
  std::vector<char> chunk(kReadChunkBytes);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    // The file may have grown since its size was taken.
    if (out.size() + got > max_bytes) {
      out.clear();
      return FileReadError::kTooLarge;
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  if (in.bad()) {
    out.clear();
    if (detail != nullptr) *detail = std::make_error_code(std::errc::io_error);
    return FileReadError::kUnreadable;
  }
  return FileReadError::kNone;
}

std::filesystem::path TemporarySibling(const std::filesystem::path& path) {
  std::random_device random;
  const uint64_t tag = (static_cast<uint64_t>(random()) << 32) ^ random();
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(tag));
  // Put together as paths, not as narrow text: on Windows a name converted to
  // narrow text and back may not come back the same.
  std::filesystem::path name(".");
  name += path.filename();
  name += suffix;
  return path.parent_path() / name;
}

}  // namespace

const char* FileReadErrorText(FileReadError error) {
  switch (error) {
    case FileReadError::kNone:
      return "no error";
    case FileReadError::kMissing:
      return "the file does not exist";
    case FileReadError::kNotRegular:
      return "not a regular file";
    case FileReadError::kTooLarge:
      return "the file is too large";
    case FileReadError::kUnreadable:
      return "the file cannot be read";
  }
  return "unknown error";
}

FileReadError ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                            uint64_t max_bytes, std::error_code* detail) {
  return ReadInto(path, bytes, max_bytes, detail);
}

FileReadError ReadWholeFile(const std::filesystem::path& path, std::string& text,
                            uint64_t max_bytes, std::error_code* detail) {
  return ReadInto(path, text, max_bytes, detail);
}

std::error_code ReplaceFileContent(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes) {
  std::error_code ec;
  const std::filesystem::path temporary = TemporarySibling(path);
  // A name that exists already (even as a dangling link) is never opened.
  if (std::filesystem::exists(std::filesystem::symlink_status(temporary, ec))) {
    return std::make_error_code(std::errc::file_exists);
  }
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::make_error_code(std::errc::permission_denied);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out.fail()) {
      std::filesystem::remove(temporary, ec);
      return std::make_error_code(std::errc::io_error);
    }
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return ec;
  }
  return {};
}

}  // namespace zentor
