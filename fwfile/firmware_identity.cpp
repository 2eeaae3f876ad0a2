#include "fwfile/firmware_identity.h"

#include <algorithm>

namespace zentor {
namespace {

constexpr size_t kMaxVersionNumbers = 4;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The words of the text, split at runs of blanks.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    const size_t begin = at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    if (at > begin) words.push_back(text.substr(begin, at - begin));
  }
  return words;
}

}  // namespace

std::string IdentFamily(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  return words.empty() ? std::string() : std::string(words.front());
}

std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view word) {
  if (!word.empty() && (word.front() == 'V' || word.front() == 'v')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  FirmwareVersion version;
  version.text = std::string(word);
  size_t at = 0;
  while (true) {
    const size_t begin = at;
    while (at < word.size() && IsDigit(word[at])) ++at;
    if (at == begin) return std::nullopt;  // an empty number: "", "2.", ".3", "2..3"
    std::string_view number = word.substr(begin, at - begin);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    version.numbers.emplace_back(number);
    if (version.numbers.size() > kMaxVersionNumbers) return std::nullopt;
    if (at == word.size()) return version;
    if (word[at] != '.') return std::nullopt;
    ++at;
  }
}

std::optional<FirmwareVersion> IdentVersion(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return std::nullopt;
  return ParseFirmwareVersion(words.back());
}

int CompareVersions(const FirmwareVersion& a, const FirmwareVersion& b) {
  const size_t count = std::max(a.numbers.size(), b.numbers.size());
  static const std::string kZero = "0";
  for (size_t i = 0; i < count; ++i) {
    const std::string& x = i < a.numbers.size() ? a.numbers[i] : kZero;
    const std::string& y = i < b.numbers.size() ? b.numbers[i] : kZero;
    // Without leading zeros, a longer number is the larger one.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (const int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

std::string FileFamily(const FirmwareHeader& header) {
  return IdentFamily(FieldToText(header.name.data(), header.name.size()));
}

std::optional<FirmwareVersion> FileVersion(const FirmwareHeader& header) {
  return IdentVersion(FirmwareIdentText(header));
}

}  // namespace zentor
