#pragma once

// The .zpk firmware file: a 64-byte little-endian header and a payload. This
// unit reads and writes the header and forms the texts taken from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fwfile/firmware_error.h"

namespace zentor {

inline constexpr size_t kFirmwareHeaderSize = 64;
inline constexpr uint16_t kFormatHex = 0x0400;    // the payload is Intel HEX text
inline constexpr uint16_t kFormatImage = 0x0500;  // the whole file is the image
inline constexpr size_t kFirmwareNameSize = 16;
inline constexpr size_t kFirmwareVersionSize = 6;

// The header fields the tool uses; the bytes in between are not read and are
// written as zero.
struct FirmwareHeader {
  uint16_t format_word = 0;                          // offset 0
  uint16_t header_length = 0;                        // offset 2, must be 64
  std::array<char, kFirmwareNameSize> name{};        // offset 4
  std::array<char, kFirmwareVersionSize> version{};  // offset 20
  uint32_t payload_length = 0;                       // offset 44
  uint32_t start_offset = 0;                         // offset 52 (format 0x0400)
};

// Reads the header fields from the first 64 bytes; nothing when fewer.
std::optional<FirmwareHeader> ParseFirmwareHeader(std::span<const uint8_t> bytes);
// The 64 header bytes for the fields, zero elsewhere.
std::array<uint8_t, kFirmwareHeaderSize> EncodeFirmwareHeader(const FirmwareHeader& header);

// Checks a header read from a file of file_size bytes: header length 64, a
// known format word and, for a HEX payload, the payload inside the file.
// Returns an error of kind kNone when the header is usable.
FirmwareError CheckFirmwareHeader(const FirmwareHeader& header, uint64_t file_size);

// The field's characters up to the first zero byte, at most width of them.
std::string FieldToText(const char* field, size_t width);

// The file identification text: the name with leading and trailing
// characters of code 0x20 and below removed, one blank, the version.
std::string FirmwareIdentText(const FirmwareHeader& header);

}  // namespace zentor
