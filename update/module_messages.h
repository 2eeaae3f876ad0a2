#pragma once

// The I/O module's loader messages: the module address byte, the CRC-8 that
// protects the write message, and the builders of the four messages. The
// builders keep no state; each returns a message of its own that the caller
// owns.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zentor {

inline constexpr uint8_t kModuleMessageStart = 0xF2;
inline constexpr uint8_t kCmdIdentPrepare = 0x05;
inline constexpr uint8_t kIdentPrepareParam = 0x7E;
inline constexpr uint8_t kCmdIdentRead = 0x95;
inline constexpr uint8_t kCmdWriteBlock = 0xA6;
inline constexpr uint8_t kCmdStatusRead = 0x14;

// Slot numbers (rack * 16 + position) that have an address byte: 0 to 127.
inline constexpr unsigned kModuleSlotCount = 128;
// The write message reports its length (data + 9) in one byte.
inline constexpr size_t kWriteBlockOverhead = 9;
inline constexpr size_t kWriteBlockMaxData = 255 - kWriteBlockOverhead;

inline constexpr uint8_t kModuleCrcPolynomial = 0x39;
inline constexpr uint8_t kModuleCrcInit = 0xFF;

namespace detail {

constexpr std::array<uint8_t, 256> MakeModuleCrcTable() {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned reg = i;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 0x80u) != 0 ? ((reg << 1) ^ kModuleCrcPolynomial) : (reg << 1);
      reg &= 0xFFu;
    }
    table[i] = static_cast<uint8_t>(reg);
  }
  return table;
}

constexpr std::array<uint8_t, kModuleSlotCount> MakeModuleAddressTable() {
  std::array<uint8_t, kModuleSlotCount> table{};
  for (unsigned slot = 0; slot < kModuleSlotCount; ++slot) {
    unsigned ones = 0;
    for (unsigned v = slot; v != 0; v >>= 1) ones += v & 1u;
    // Bit 7 completes the slot number to even parity.
    table[slot] = static_cast<uint8_t>(slot | ((ones & 1u) != 0 ? 0x80u : 0u));
  }
  return table;
}

}  // namespace detail

// crc = table[crc ^ byte], MSB first, polynomial 0x39, no reflection.
inline constexpr std::array<uint8_t, 256> kModuleCrcTable = detail::MakeModuleCrcTable();
// Module address byte by slot number: the slot in bits 0..6, even parity in bit 7.
inline constexpr std::array<uint8_t, kModuleSlotCount> kModuleAddressTable =
    detail::MakeModuleAddressTable();

// CRC-8 over count bytes (initial value 0xFF, no final XOR); 0xFF for none.
uint8_t ModuleCrc8(const uint8_t* data, size_t count);
uint8_t ModuleCrc8(std::span<const uint8_t> data);

// The slot number rack * 16 + position, computed without wrapping.
constexpr unsigned ModuleSlot(uint8_t rack, uint8_t position) {
  return static_cast<unsigned>(rack) * 16u + position;
}

// The module address byte, or nothing when the slot number is 128 or more.
std::optional<uint8_t> ModuleAddress(uint8_t rack, uint8_t position);

// Every builder returns the whole message and, when length is given, stores
// its size there. A slot number of 128 or more gives an empty message (and a
// length of 0), which no caller can send.

// F2, address, 05, 7E.
std::vector<uint8_t> BuildIdentPrepare(uint8_t rack, uint8_t position, uint8_t* length = nullptr);
// F2, address, 95.
std::vector<uint8_t> BuildIdentRead(uint8_t rack, uint8_t position, uint8_t* length = nullptr);
// F2, address, A6, n + 4, target (big-endian), n data bytes, CRC-8 over bytes
// 1 .. 7 + n. More than 246 data bytes give an empty message.
std::vector<uint8_t> BuildWriteBlock(uint8_t rack, uint8_t position, std::span<const uint8_t> data,
                                     uint32_t target, uint8_t* length = nullptr);
// F2, address, 14.
std::vector<uint8_t> BuildStatusRead(uint8_t rack, uint8_t position, uint8_t* length = nullptr);

}  // namespace zentor
