#include "update/module_messages.h"

namespace zentor {

// The table must match the loader's known entries.
static_assert(kModuleCrcTable[0x01] == 0x39);
static_assert(kModuleCrcTable[0x02] == 0x72);
static_assert(kModuleCrcTable[0x80] == 0x4E);
static_assert(kModuleCrcTable[0xFF] == 0x63);
static_assert(kModuleAddressTable[0x01] == 0x81);
static_assert(kModuleAddressTable[0x43] == 0xC3);
static_assert(kModuleAddressTable[0x7F] == 0xFF);

namespace {

// Fills the length out-parameter from the finished message.
std::vector<uint8_t> Report(std::vector<uint8_t> message, uint8_t* length) {
  if (length != nullptr) *length = static_cast<uint8_t>(message.size());
  return message;
}

std::vector<uint8_t> BuildShort(uint8_t rack, uint8_t position, std::span<const uint8_t> tail,
                                uint8_t* length) {
  const std::optional<uint8_t> address = ModuleAddress(rack, position);
  if (!address) return Report({}, length);
  std::vector<uint8_t> message{kModuleMessageStart, *address};
  message.insert(message.end(), tail.begin(), tail.end());
  return Report(std::move(message), length);
}

}  // namespace

uint8_t ModuleCrc8(const uint8_t* data, size_t count) {
  uint8_t crc = kModuleCrcInit;
  if (data == nullptr) return crc;
  for (size_t i = 0; i < count; ++i) crc = kModuleCrcTable[crc ^ data[i]];
  return crc;
}

uint8_t ModuleCrc8(std::span<const uint8_t> data) { return ModuleCrc8(data.data(), data.size()); }

std::optional<uint8_t> ModuleAddress(uint8_t rack, uint8_t position) {
  const unsigned slot = ModuleSlot(rack, position);
  if (slot >= kModuleSlotCount) return std::nullopt;
  return kModuleAddressTable[slot];
}

std::vector<uint8_t> BuildIdentPrepare(uint8_t rack, uint8_t position, uint8_t* length) {
  const uint8_t tail[] = {kCmdIdentPrepare, kIdentPrepareParam};
  return BuildShort(rack, position, tail, length);
}

std::vector<uint8_t> BuildIdentRead(uint8_t rack, uint8_t position, uint8_t* length) {
  const uint8_t tail[] = {kCmdIdentRead};
  return BuildShort(rack, position, tail, length);
}

std::vector<uint8_t> BuildStatusRead(uint8_t rack, uint8_t position, uint8_t* length) {
  const uint8_t tail[] = {kCmdStatusRead};
  return BuildShort(rack, position, tail, length);
}

std::vector<uint8_t> BuildWriteBlock(uint8_t rack, uint8_t position, std::span<const uint8_t> data,
                                     uint32_t target, uint8_t* length) {
  const std::optional<uint8_t> address = ModuleAddress(rack, position);
  if (!address || data.size() > kWriteBlockMaxData) return Report({}, length);
  std::vector<uint8_t> message;
  message.reserve(data.size() + kWriteBlockOverhead);
  message.push_back(kModuleMessageStart);
  message.push_back(*address);
  message.push_back(kCmdWriteBlock);
  message.push_back(static_cast<uint8_t>(data.size() + 4));
  for (int shift = 24; shift >= 0; shift -= 8)
    message.push_back(static_cast<uint8_t>(target >> shift));
  message.insert(message.end(), data.begin(), data.end());
  // The leading 0xF2 is outside the CRC.
  message.push_back(ModuleCrc8(message.data() + 1, message.size() - 1));
  return Report(std::move(message), length);
}

}  // namespace zentor
