#pragma once

// .zpk files for tests, laid out byte by byte (little-endian numbers at their
// offsets) rather than by the program's own header encoder, so a fault in the
// encoder or the reader cannot hide behind the same fault in the fixture.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zentor::testing {

// The 64 header bytes: format word, header length, name (at most 16
// characters), version (at most 6), payload length and start offset; zero
// elsewhere.
inline std::vector<uint8_t> ZpkHeader(uint16_t format, uint16_t header_length,
                                      uint32_t payload_length, uint32_t start_offset,
                                      std::string_view name, std::string_view version) {
  std::vector<uint8_t> bytes(64, 0);
  const auto put_le = [&bytes](size_t at, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put_le(0, format, 2);
  put_le(2, header_length, 2);
  for (size_t i = 0; i < name.size() && i < 16; ++i) bytes[4 + i] = static_cast<uint8_t>(name[i]);
  for (size_t i = 0; i < version.size() && i < 6; ++i) {
    bytes[20 + i] = static_cast<uint8_t>(version[i]);
  }
  put_le(44, payload_length, 4);
  put_le(52, start_offset, 4);
  return bytes;
}

// The header for the payload, followed by the payload.
inline std::vector<uint8_t> MakeZpk(uint16_t format, std::string_view name,
                                    std::string_view version, uint32_t start_offset,
                                    std::string_view payload, uint16_t header_length = 64) {
  std::vector<uint8_t> bytes = ZpkHeader(
      format, header_length, static_cast<uint32_t>(payload.size()), start_offset, name, version);
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  bytes.reserve(bytes.size() + payload.size());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

}  // namespace zentor::testing
