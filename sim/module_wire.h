#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zentor::sim {

// Bytes of the module loader protocol as the simulated module sees them.
inline constexpr uint8_t kModuleMessageStart = 0xF2;
inline constexpr uint8_t kCmdIdentPrepare = 0x05;
inline constexpr uint8_t kIdentPrepareParam = 0x7E;
inline constexpr uint8_t kCmdIdentRead = 0x95;
inline constexpr uint8_t kCmdWriteBlock = 0xA6;
inline constexpr uint8_t kCmdStatusRead = 0x14;
inline constexpr uint8_t kModuleAck = 0xE5;
inline constexpr uint8_t kModuleNak = 0x15;
inline constexpr uint8_t kStatusBusyBit = 0x20;
inline constexpr uint32_t kImageBaseTarget = 0x80000000u;
inline constexpr uint32_t kClosingTarget = 0x80010000u;
inline constexpr size_t kModuleMemorySize = 0x10000;
inline constexpr size_t kIdentRecordSize = 46;
// Two leading bytes and the identification record.
inline constexpr size_t kIdentAnswerSize = 2 + kIdentRecordSize;
inline constexpr uint8_t kMaxSlot = 127;
// A write block: F2, address byte, A6, length byte, four target bytes (from
// byte 4), the data and the CRC.
inline constexpr size_t kWriteTargetOffset = 4;
inline constexpr size_t kWriteBlockOverhead = 9;

// CRC-8, polynomial 0x39, initial value 0xFF, most significant bit first,
// computed bit by bit.
uint8_t ModuleCrc8Bitwise(std::span<const uint8_t> bytes);

// Address byte of a slot (rack * 16 + position, 0..127): the slot number with
// bit 7 set when that makes the count of one bits even.
uint8_t SlotAddressByte(uint8_t slot);

}  // namespace zentor::sim
