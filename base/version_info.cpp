#include "base/version_info.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zentor {
namespace {

constexpr size_t kReadPieceSize = 64 * 1024;

uint16_t GetU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t GetU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string GetText(const uint8_t* bytes, size_t width) {
  size_t length = 0;
  while (length < width && bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

bool SignatureAt(const uint8_t* bytes) {
  using namespace version_detail;
  return std::equal(kSignatureHead.begin(), kSignatureHead.end(), bytes) &&
         std::equal(kSignatureTail.begin(), kSignatureTail.end(), bytes + 4);
}

}  // namespace

std::optional<VersionRecord> ParseVersionRecord(const uint8_t* bytes, size_t count) {
  if (bytes == nullptr || count < kVersionRecordSize || !SignatureAt(bytes)) return std::nullopt;
  if (GetU16(bytes + kVersionLengthAt) != kVersionRecordSize) return std::nullopt;
  if (GetU16(bytes + kVersionLayoutAt) != kVersionRecordLayout) return std::nullopt;
  if (GetU32(bytes + kVersionCrcAt) != version_detail::Crc32(bytes, kVersionCrcAt)) {
    return std::nullopt;
  }
  VersionRecord record;
  record.file_version_ms = GetU32(bytes + kVersionWordsAt);
  record.file_version_ls = GetU32(bytes + kVersionWordsAt + 4);
  record.product_version_ms = GetU32(bytes + kVersionWordsAt + 8);
  record.product_version_ls = GetU32(bytes + kVersionWordsAt + 12);
  record.file_description = GetText(bytes + kVersionDescriptionAt, kVersionDescriptionSize);
  record.internal_name = GetText(bytes + kVersionInternalNameAt, kVersionNameSize);
  record.original_filename = GetText(bytes + kVersionOriginalNameAt, kVersionNameSize);
  record.product_name = GetText(bytes + kVersionProductNameAt, kVersionNameSize);
  record.file_version_text = GetText(bytes + kVersionFileTextAt, kVersionTextSize);
  record.product_version_text = GetText(bytes + kVersionProductTextAt, kVersionTextSize);
  return record;
}

std::optional<VersionRecord> ReadVersionRecord(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  // A window of one piece plus the room for a record that starts near its end.
  std::vector<uint8_t> window(kReadPieceSize + kVersionRecordSize);
  size_t held = 0;
  std::optional<VersionRecord> found;
  while (!found) {
    const size_t got = std::fread(window.data() + held, 1, window.size() - held, file);
    if (got == 0) break;
    held += got;
    size_t at = 0;
    for (; at + kVersionRecordSize <= held; ++at) {
      if (window[at] != version_detail::kSignatureHead[0]) continue;
      found = ParseVersionRecord(window.data() + at, held - at);
      if (found) break;
    }
    if (found) break;
    // Keep the tail that may hold the start of a record.
    std::copy(window.begin() + static_cast<std::ptrdiff_t>(at),
              window.begin() + static_cast<std::ptrdiff_t>(held), window.begin());
    held -= at;
  }
  std::fclose(file);
  return found;
}

}  // namespace zentor
