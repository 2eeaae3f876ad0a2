#include "sim/module_wire.h"

#include <bit>

namespace zentor::sim {

namespace {
constexpr uint8_t kCrc8Polynomial = 0x39;
constexpr uint8_t kCrc8Initial = 0xFF;
}  // namespace

uint8_t ModuleCrc8Bitwise(std::span<const uint8_t> bytes) {
  uint8_t crc = kCrc8Initial;
  for (uint8_t byte : bytes) {
    crc = static_cast<uint8_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      const bool top = (crc & 0x80) != 0;
      crc = static_cast<uint8_t>(crc << 1);
      if (top) crc = static_cast<uint8_t>(crc ^ kCrc8Polynomial);
    }
  }
  return crc;
}

uint8_t SlotAddressByte(uint8_t slot) {
  const uint8_t number = slot & 0x7F;
  const bool odd = (std::popcount(number) & 1) != 0;
  return static_cast<uint8_t>(odd ? (number | 0x80) : number);
}

}  // namespace zentor::sim
