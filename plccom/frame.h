#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zentor {

inline constexpr size_t kDataAreaSize = 250;  // request and answer data of one exchange
inline constexpr uint8_t kBroadcastAddr = 127;
inline constexpr uint8_t kServiceFdlStatus = 0xFF;
inline constexpr uint8_t kServiceIdent = 0x01;
inline constexpr uint8_t kServiceReadMemory = 0x02;
inline constexpr uint8_t kServiceControlWord = 0x09;
inline constexpr uint8_t kServiceTunnel = 0x30;

// CRC with polynomial 0x0049, no reflection, no final XOR; a block that ends
// with its CRC (high byte first) gives 0.
uint16_t Crc16(const uint8_t* bytes, size_t count);

// Frame control byte for a service code, or 0 when the service is refused.
uint8_t ServiceFrameControl(uint8_t service, uint8_t plc_addr);

// Builds a request frame. The req_len data bytes must already stand at
// frame[8] (room for req_len + 10 bytes). Returns the frame length, or 0 when
// the service is refused or req_len exceeds the data area.
size_t BuildFrame(uint8_t service, uint8_t own_addr, uint8_t plc_addr, uint16_t req_len,
                  uint8_t* frame);

// Accepts an answer frame addressed from plc_addr to own_addr; on acceptance
// stores the answer data length (data start at frame offset 7) in ans_len.
// Never reads outside the given bytes; refuses a long frame whose data would
// not fit the data area.
bool CheckAnswer(std::span<const uint8_t> answer, uint8_t own_addr, uint8_t plc_addr,
                 uint16_t* ans_len);

// Size on the Ethernet wire of a UDP payload of n bytes.
uint32_t WireLength(uint32_t n);

}  // namespace zentor
