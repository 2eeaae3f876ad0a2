#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "sim/module_wire.h"

namespace zentor::sim::testing {

using Bytes = std::vector<uint8_t>;

// A request datagram as the Ethernet link sends it: number low byte first,
// 0x02, 0x00, frame length high byte first, the frame, a pad byte when odd.
inline Bytes Datagram(uint16_t number, const Bytes& frame) {
  Bytes d{static_cast<uint8_t>(number),
          static_cast<uint8_t>(number >> 8),
          0x02,
          0x00,
          static_cast<uint8_t>(frame.size() >> 8),
          static_cast<uint8_t>(frame.size())};
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  d.reserve(d.size() + frame.size() + 1);
  d.insert(d.end(), frame.begin(), frame.end());
  if (d.size() % 2 != 0) d.push_back(0x00);
  return d;
}

// A long request frame from own address 0x7D to station 0.
inline Bytes LongRequest(uint8_t service, const Bytes& data, uint8_t fc = 0x6C, uint8_t da = 0x00,
                         uint8_t sa = 0x7D) {
  const uint8_t le = static_cast<uint8_t>(data.size() + 4);
  Bytes f{0x68, le, le, 0x68, da, sa, fc, service};
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  f.reserve(f.size() + data.size() + 2);
  f.insert(f.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (size_t i = 4; i < f.size(); ++i) sum = static_cast<uint8_t>(sum + f[i]);
  f.push_back(sum);
  f.push_back(0x16);
  return f;
}

// A module write block message with its CRC-8.
inline Bytes WriteBlock(uint8_t address, uint32_t target, const Bytes& data) {
  Bytes m{kModuleMessageStart,
          address,
          kCmdWriteBlock,
          static_cast<uint8_t>(data.size() + 4),
          static_cast<uint8_t>(target >> 24),
          static_cast<uint8_t>(target >> 16),
          static_cast<uint8_t>(target >> 8),
          static_cast<uint8_t>(target)};
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  m.reserve(m.size() + data.size() + 1);
  m.insert(m.end(), data.begin(), data.end());
  m.push_back(ModuleCrc8Bitwise(std::span<const uint8_t>(m).subspan(1)));
  return m;
}

// Answer data of a long answer frame inside a datagram (after the 6-byte header).
inline Bytes AnswerData(const Bytes& datagram) {
  if (datagram.size() < 6 + 9 || datagram[6] != 0x68) return {};
  const size_t le = datagram[7];
  return Bytes(datagram.begin() + 13, datagram.begin() + 13 + static_cast<ptrdiff_t>(le - 3));
}

}  // namespace zentor::sim::testing
