#pragma once

// Intel HEX text into the flat image that is written into a module, in
// memory. The decoder keeps no state between calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fwfile/firmware_error.h"

namespace zentor {

// Image addresses 0x0000 to 0xFFFE: 65,535 bytes.
inline constexpr size_t kImageMaxSize = 0xFFFF;
// Characters of one HEX line, without its line end.
inline constexpr size_t kHexLineMaxChars = 1023;

// Decodes the text into a 65,535-byte buffer preset to 0xFF and returns it cut
// after the highest address written. One record per line, ended by "\n" or
// "\r\n". Checksums are not verified; a field that is not hexadecimal counts
// as 0; records with byte count 0 and start address records are skipped.
// Refused, with their 1-based line: lines of more than 1,023 characters, data
// reaching past address 0xFFFE, extended address records with a base other
// than 0, and records of any other type that carry data.
FirmwareResult<std::vector<uint8_t>> DecodeIntelHex(std::span<const uint8_t> text);

}  // namespace zentor
