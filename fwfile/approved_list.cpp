#include "fwfile/approved_list.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "base/path_text.h"

namespace zentor {
namespace {

constexpr size_t kSha256Digits = 64;
// A list far beyond any firmware collection is no list.
constexpr uint64_t kApprovedListMaxBytes = 16 * 1024 * 1024;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

// The hash of an entry line, or nothing when the line is none.
std::optional<std::string> EntryHash(std::string_view line) {
  // sha256sum marks a line whose name it escaped with a leading backslash.
  if (!line.empty() && line.front() == '\\') line.remove_prefix(1);
  if (line.size() < kSha256Digits + 2) return std::nullopt;
  std::string hash;
  for (size_t i = 0; i < kSha256Digits; ++i) {
    if (!IsHexDigit(line[i])) return std::nullopt;
    hash += Lower(line[i]);
  }
  // Then a blank and the mode mark (a blank for text, '*' for binary), then the name.
  if (line[kSha256Digits] != ' ') return std::nullopt;
  const char mode = line[kSha256Digits + 1];
  if (mode != ' ' && mode != '*') return std::nullopt;
  if (line.size() == kSha256Digits + 2) return std::nullopt;
  return hash;
}

}  // namespace

ApprovedList ParseApprovedList(std::string_view text, std::string path) {
  ApprovedList list;
  list.path = std::move(path);
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    const std::optional<std::string> hash = EntryHash(line);
    if (!hash) {
      list.hashes.clear();
      list.problem = "line " + std::to_string(line_number) + " is not \"SHA256  NAME\"";
      return list;
    }
    list.hashes.insert(*hash);
  }
  return list;
}

std::optional<ApprovedList> LoadApprovedList(const std::filesystem::path& path,
                                             bool absent_is_off) {
  std::vector<uint8_t> bytes;
  std::error_code system;
  const FileReadError read = ReadWholeFile(path, bytes, kApprovedListMaxBytes, &system);
  if (read == FileReadError::kMissing && absent_is_off) return std::nullopt;
  if (read != FileReadError::kNone) {
    ApprovedList list;
    list.path = PathText(path);
    list.problem = FileReadErrorText(read);
    if (system) list.problem += " (" + system.message() + ")";
    return list;
  }
  return ParseApprovedList(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), PathText(path));
}

std::optional<std::string> ApprovalRefusal(const ApprovedList& list,
                                           const std::string& file_sha256) {
  if (!list.problem.empty()) {
    return "the approved list '" + list.path + "' cannot be used (" + list.problem +
           "), so no file is approved";
  }
  if (list.hashes.count(file_sha256) != 0) return std::nullopt;
  return "not on the approved list (sha256 " + file_sha256 + ")";
}

}  // namespace zentor
