#pragma once

// A stand-in CPM for tests: answers the datagrams of the Ethernet link with
// frames built here by hand from the frame layout.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "plccom/frame.h"

namespace zentor::testing {

using Bytes = std::vector<uint8_t>;

inline void PutBe16(Bytes& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value);
}
inline void PutBe32(Bytes& bytes, size_t offset, uint32_t value) {
  PutBe16(bytes, offset, static_cast<uint16_t>(value >> 16));
  PutBe16(bytes, offset + 2, static_cast<uint16_t>(value));
}

// Long answer frame from the CPM (plc) to us (own) with FC 0x08.
inline Bytes LongAnswer(uint8_t own, uint8_t plc, std::span<const uint8_t> data) {
  Bytes frame = {0x68,
                 static_cast<uint8_t>(data.size() + 3),
                 static_cast<uint8_t>(data.size() + 3),
                 0x68,
                 own,
                 plc,
                 0x08};
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  frame.reserve(frame.size() + data.size() + 2);
  frame.insert(frame.end(), data.begin(), data.end());
  uint8_t fcs = 0;
  for (size_t i = 4; i < frame.size(); ++i) fcs = static_cast<uint8_t>(fcs + frame[i]);
  frame.push_back(fcs);
  frame.push_back(0x16);
  return frame;
}

inline Bytes ShortAnswer(uint8_t own, uint8_t plc) {
  return {0x10, own, plc, 0x00, static_cast<uint8_t>(own + plc), 0x16};
}

// Wraps a frame in the 6-byte datagram header with the given request number.
inline Bytes EthDatagram(uint16_t request_number, const Bytes& frame) {
  Bytes datagram = {static_cast<uint8_t>(request_number),
                    static_cast<uint8_t>(request_number >> 8),
                    0x02,
                    0x00,
                    0,
                    0};
  PutBe16(datagram, 4, static_cast<uint16_t>(frame.size()));
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  datagram.reserve(datagram.size() + frame.size());
  datagram.insert(datagram.end(), frame.begin(), frame.end());
  return datagram;
}

// Stores the CRC of the first size-2 bytes into the last two, high byte first.
inline void SealCrc(Bytes& block) {
  const uint16_t crc = Crc16(block.data(), block.size() - 2);
  PutBe16(block, block.size() - 2, crc);
}

struct IdentLayout {
  char cpu_type = 'X';
  uint32_t directory[7] = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
  uint32_t extra_address = 0x00ABCDEF;
  uint16_t extra_size = 0x1234;
};

inline Bytes MakeIdentBlock(const IdentLayout& layout) {
  Bytes block(68, 0);
  block[0] = 68;
  for (size_t i = 1; i < 11; ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
  block[11] = static_cast<uint8_t>(layout.cpu_type);
  for (size_t k = 0; k < 7; ++k) {
    PutBe32(block, 18 + 6 * k, layout.directory[k]);
    PutBe16(block, 22 + 6 * k, static_cast<uint16_t>(0x0100 + k));
  }
  PutBe32(block, 60, layout.extra_address);
  PutBe16(block, 64, layout.extra_size);
  SealCrc(block);
  return block;
}

// The CPM's side of the exchanges.
class FakeCpm {
 public:
  uint8_t own_addr = 0x7D;
  uint8_t plc_addr = 0x00;
  bool answer_status = true;
  bool answer_ident = true;
  Bytes ident = MakeIdentBlock(IdentLayout{});
  std::map<uint32_t, Bytes> memory;
  std::set<uint32_t> unanswered_reads;
  // Answer bytes for a tunnel piece; by default the piece reversed.
  std::function<Bytes(const Bytes&)> tunnel_answer = [](const Bytes& piece) {
    return Bytes(piece.rbegin(), piece.rend());
  };

  struct Request {
    uint8_t service;
    Bytes data;
  };
  std::vector<Request> requests;

  std::vector<uint32_t> MemoryReadAddresses() const {
    std::vector<uint32_t> addresses;
    for (const Request& r : requests) {
      if (r.service == kServiceReadMemory && r.data.size() == 5) {
        addresses.push_back((uint32_t{r.data[1]} << 24) | (uint32_t{r.data[2]} << 16) |
                            (uint32_t{r.data[3]} << 8) | r.data[4]);
      }
    }
    return addresses;
  }
  size_t CountService(uint8_t service) const {
    size_t count = 0;
    for (const Request& r : requests) count += r.service == service ? 1 : 0;
    return count;
  }

  // The answer datagram for one request datagram, or none.
  std::optional<Bytes> Answer(std::span<const uint8_t> datagram) {
    if (datagram.size() < 12) return std::nullopt;
    const uint16_t number = static_cast<uint16_t>(datagram[0] | (datagram[1] << 8));
    const auto frame = datagram.subspan(6);
    if (frame[0] == 0x10) {
      requests.push_back({kServiceFdlStatus, {}});
      if (!answer_status) return std::nullopt;
      return EthDatagram(number, ShortAnswer(own_addr, plc_addr));
    }
    if (frame[0] != 0x68 || frame.size() < 10 || frame[1] < 4) return std::nullopt;
    const size_t data_length = frame[1] - 4u;
    if (8 + data_length > frame.size()) return std::nullopt;
    const uint8_t service = frame[7];
    Bytes data(frame.begin() + 8, frame.begin() + 8 + static_cast<ptrdiff_t>(data_length));
    requests.push_back({service, data});
    switch (service) {
      case kServiceIdent:
        if (!answer_ident) return std::nullopt;
        return EthDatagram(number, LongAnswer(own_addr, plc_addr, ident));
      case kServiceReadMemory: {
        const uint32_t address = MemoryReadAddresses().back();
        if (unanswered_reads.count(address) != 0) return std::nullopt;
        Bytes content(data[0], 0);
        auto found = memory.find(address);
        if (found != memory.end()) {
          content.assign(found->second.begin(),
                         found->second.begin() + static_cast<ptrdiff_t>(std::min<size_t>(
                                                     data[0], found->second.size())));
        }
        return EthDatagram(number, LongAnswer(own_addr, plc_addr, content));
      }
      case kServiceControlWord:
        return EthDatagram(number, Bytes{0xE5});
      case kServiceTunnel:
        return EthDatagram(number, LongAnswer(own_addr, plc_addr, tunnel_answer(data)));
      default:
        return std::nullopt;
    }
  }
};

}  // namespace zentor::testing
