#pragma once

// One Intel HEX record built field by field, for test inputs that the image
// writer does not make: any count, address and record type.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zentor::testing {

// The record without a line end; its checksum is right for the fields given.
inline std::string HexRecord(unsigned count, unsigned address, unsigned type,
                             const std::vector<uint8_t>& data) {
  char piece[16];
  std::snprintf(piece, sizeof piece, ":%02X%04X%02X", count, address, type);
  std::string line = piece;
  unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
  for (const uint8_t byte : data) {
    std::snprintf(piece, sizeof piece, "%02X", byte);
    line += piece;
    sum += byte;
  }
  std::snprintf(piece, sizeof piece, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + piece;
}

// A data record of the bytes at address.
inline std::string HexDataRecord(unsigned address, const std::vector<uint8_t>& data) {
  return HexRecord(static_cast<unsigned>(data.size()), address, 0x00, data);
}

}  // namespace zentor::testing
