#pragma once

// The fixed version record that the program file carries, and the reading of
// it back from any file. The record is a block of bytes that starts with a
// signature and ends with a CRC-32 over everything before it, so a reader can
// find it anywhere in a file and tell it from bytes that merely look alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentor {

inline constexpr size_t kVersionSignatureSize = 8;
inline constexpr size_t kVersionDescriptionSize = 64;
inline constexpr size_t kVersionNameSize = 32;
inline constexpr size_t kVersionTextSize = 16;
// Signature, length, layout, four version words, the six texts, CRC-32.
inline constexpr size_t kVersionRecordSize = kVersionSignatureSize + 2 + 2 + 4 * 4 +
                                             kVersionDescriptionSize + 3 * kVersionNameSize +
                                             2 * kVersionTextSize + 4;
inline constexpr uint16_t kVersionRecordLayout = 1;

using VersionRecordBytes = std::array<uint8_t, kVersionRecordSize>;

// What a version record holds.
struct VersionRecord {
  uint32_t file_version_ms = 0;  // major << 16 | minor
  uint32_t file_version_ls = 0;  // release << 16 | build
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
  std::string file_description;
  std::string internal_name;
  std::string original_filename;
  std::string product_name;
  std::string file_version_text;
  std::string product_version_text;
};

namespace version_detail {

// The signature's bytes; kept as two halves so that only a finished record
// holds them side by side.
inline constexpr std::array<uint8_t, 4> kSignatureHead = {0xA5, 'Z', 'T', 'R'};
inline constexpr std::array<uint8_t, 4> kSignatureTail = {'V', 'E', 'R', 0x5A};

constexpr uint32_t Crc32(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

constexpr void PutU16(VersionRecordBytes& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

constexpr void PutU32(VersionRecordBytes& out, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies at most width - 1 characters, so every field keeps a closing zero.
constexpr void PutText(VersionRecordBytes& out, size_t at, size_t width, std::string_view text) {
  for (size_t i = 0; i + 1 < width && i < text.size(); ++i) {
    out[at + i] = static_cast<uint8_t>(text[i]);
  }
}

}  // namespace version_detail

// Offsets of the fields inside a record.
inline constexpr size_t kVersionLengthAt = kVersionSignatureSize;
inline constexpr size_t kVersionLayoutAt = kVersionLengthAt + 2;
inline constexpr size_t kVersionWordsAt = kVersionLayoutAt + 2;
inline constexpr size_t kVersionDescriptionAt = kVersionWordsAt + 16;
inline constexpr size_t kVersionInternalNameAt = kVersionDescriptionAt + kVersionDescriptionSize;
inline constexpr size_t kVersionOriginalNameAt = kVersionInternalNameAt + kVersionNameSize;
inline constexpr size_t kVersionProductNameAt = kVersionOriginalNameAt + kVersionNameSize;
inline constexpr size_t kVersionFileTextAt = kVersionProductNameAt + kVersionNameSize;
inline constexpr size_t kVersionProductTextAt = kVersionFileTextAt + kVersionTextSize;
inline constexpr size_t kVersionCrcAt = kVersionProductTextAt + kVersionTextSize;
static_assert(kVersionCrcAt + 4 == kVersionRecordSize);

// Builds the bytes of a record; usable at compile time.
constexpr VersionRecordBytes MakeVersionRecord(uint16_t major, uint16_t minor, uint16_t release,
                                               uint16_t build, std::string_view description,
                                               std::string_view internal_name,
                                               std::string_view original_filename,
                                               std::string_view product_name,
                                               std::string_view version_text) {
  using namespace version_detail;
  VersionRecordBytes out{};
  for (size_t i = 0; i < 4; ++i) {
    out[i] = kSignatureHead[i];
    out[4 + i] = kSignatureTail[i];
  }
  PutU16(out, kVersionLengthAt, static_cast<uint16_t>(kVersionRecordSize));
  PutU16(out, kVersionLayoutAt, kVersionRecordLayout);
  const uint32_t ms = static_cast<uint32_t>(major) << 16 | minor;
  const uint32_t ls = static_cast<uint32_t>(release) << 16 | build;
  PutU32(out, kVersionWordsAt, ms);
  PutU32(out, kVersionWordsAt + 4, ls);
  PutU32(out, kVersionWordsAt + 8, ms);
  PutU32(out, kVersionWordsAt + 12, ls);
  PutText(out, kVersionDescriptionAt, kVersionDescriptionSize, description);
  PutText(out, kVersionInternalNameAt, kVersionNameSize, internal_name);
  PutText(out, kVersionOriginalNameAt, kVersionNameSize, original_filename);
  PutText(out, kVersionProductNameAt, kVersionNameSize, product_name);
  PutText(out, kVersionFileTextAt, kVersionTextSize, version_text);
  PutText(out, kVersionProductTextAt, kVersionTextSize, version_text);
  PutU32(out, kVersionCrcAt, Crc32(out.data(), kVersionCrcAt));
  return out;
}

// Reads a record from bytes that start with one; nullopt when the signature,
// length, layout or CRC does not fit.
std::optional<VersionRecord> ParseVersionRecord(const uint8_t* bytes, size_t count);

// Finds the first valid record in a file; nullopt when the file has none or
// cannot be read. The file is read in pieces, so large files cost little memory.
std::optional<VersionRecord> ReadVersionRecord(const std::string& path);

// The three below are the system's, in platform/ (zentor_version), which
// every program links: where a program file keeps its record.

// The version record of a program file as its system keeps it: on Windows
// the file's VERSIONINFO resource (version_resource.rc.in), elsewhere the
// record that version_resource.cpp embeds, found by ReadVersionRecord.
// nullopt when the file has none. One implementation per system
// (program_version_posix.cpp, program_version_windows.cpp).
std::optional<VersionRecord> ReadProgramVersion(const std::string& path);

// The version of a program file (ReadProgramVersion) as text:
// "major.minor.release.build", or
// "major.minor" without with_release_and_build; the product version words
// instead of the file version words without file_version. Empty text when the
// file carries no record.
std::string GetVersionText(const std::string& path, bool with_release_and_build, bool file_version);

// The line a program's --version prints: its name and the full file version
// of its own file, e.g. "zentor 1.0.3.16"; says so when the record is missing.
std::string VersionLine(const std::string& program_name, const std::string& program_path);

}  // namespace zentor
