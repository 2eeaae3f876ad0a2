#pragma once

// Writes a flat image as Intel HEX text: the form the .zpk payload takes and
// the input that DecodeIntelHex reads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zentor {

// Data bytes of each full data record.
inline constexpr size_t kHexRecordDataBytes = 16;

// The image as data records of 16 bytes from address 0 (the last one holds
// what is left), each with its checksum, followed by the end record; every
// line ends with line_end. Above 64 KiB an extended linear address record
// before the first record of each further 64 KiB gives the upper address bits.
std::string ImageToIntelHex(std::span<const uint8_t> image, std::string_view line_end = "\r\n");

}  // namespace zentor
