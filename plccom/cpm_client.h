#pragma once

// The CPM client: the CPM's services over one link it owns. Identification
// and parameter blocks, memory reads, the control word, and the tunnel
// exchange that passes module messages in pieces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/clock.h"
#include "plccom/link.h"

namespace zentor {

// CPM identification block (service 0x01), fields in host order.
struct CpmIdentBlock {
  struct Entry {
    uint32_t address = 0;
    uint16_t size = 0;
  };
  static constexpr size_t kWireSize = 68;
  static constexpr size_t kDirectoryEntries = 7;

  uint8_t length = 0;
  std::array<uint8_t, 10> reserved1 = {};
  char cpu_type = 0;
  std::array<uint8_t, 6> reserved2 = {};
  std::array<Entry, kDirectoryEntries> directory = {};
  // Kept only for CPU types other than A, D, E, M and S; else 0.
  Entry extra;
  uint16_t crc = 0;
};

// Block at directory entry 0, 16-bit values in host order.
struct CpmConfigBlock {
  static constexpr size_t kWireSize = 42;
  static constexpr size_t kValueCount = 19;

  uint16_t length = 0;
  // The value at block offset 12 (values[5]) has its top four bits cleared.
  std::array<uint16_t, kValueCount> values = {};
  // The CRC bytes as received, high byte first.
  std::array<uint8_t, 2> crc = {};
};

// Record built from the block at directory entry 1. kib_sizes, field14 and
// field16 are in bytes on extended CPUs other than C and G (the block gives KiB).
struct CpmSizeBlock {
  static constexpr size_t kWireSize = 58;
  static constexpr size_t kScaledSizes = 11;

  uint32_t field1 = 0;
  std::array<uint32_t, kScaledSizes> kib_sizes = {};  // record fields 2 to 12
  uint32_t field13 = 0;
  uint32_t field14 = 0;
  uint32_t field15 = 0;
  uint32_t field16 = 0;
  uint32_t field17 = 0;
  uint32_t field18 = 0;
  uint32_t field19 = 0;
  uint16_t field20 = 0;
  uint32_t field21 = 0;
  uint16_t field22 = 0;
};

// Block at directory entry 2.
struct CpmAreaBlock {
  static constexpr size_t kWireSize = 98;
  static constexpr size_t kEntryCount = 16;

  uint16_t header = 0;
  std::array<CpmIdentBlock::Entry, kEntryCount> entries = {};
};

// Block at directory entry 3.
struct CpmSegmentBlock {
  static constexpr size_t kWireSize = 30;
  static constexpr size_t kEntryCount = 5;

  std::array<CpmIdentBlock::Entry, kEntryCount> entries = {};
};

// What ConnectPlc read. Valid after a ConnectPlc that succeeded; kept when
// the link closes.
struct CpmBlocks {
  CpmIdentBlock ident;
  CpmConfigBlock config;
  CpmSizeBlock size;
  CpmAreaBlock area;
  CpmSegmentBlock segment;
  bool config_valid = false;  // config passed its length and CRC check
};

class CpmClient {
 public:
  // link must not be null and is normally open already; the clock paces the
  // identification read's pauses. Destroying the client closes the link.
  CpmClient(std::unique_ptr<Link> link, Clock& clock);
  ~CpmClient();
  CpmClient(const CpmClient&) = delete;
  CpmClient& operator=(const CpmClient&) = delete;

  // Every service reports the link's status of the exchange that failed, or
  // kBadAnswer for an answer whose content is refused (kInvalidRequest for a
  // request that is never sent); the client keeps no error of its own.

  // Reads the identification block and then the four parameter blocks (all
  // four even when one fails); the status of the first read that failed.
  Status ConnectPlc();
  // Three attempts with a 500 ms pause after each failed one; refuses (as
  // kBadAnswer) an answer without data, a block whose length byte is below 3
  // (no room for its CRC) or exceeds 68 or the answer, or whose CRC is wrong.
  Status ReadIdent(CpmIdentBlock& destination);
  // Reads count bytes into destination (room for count bytes); the part of
  // destination that a shorter answer does not cover is set to 0. A count of
  // 0 sends nothing and gives kInvalidRequest.
  Status ReadMemory(uint32_t address, uint8_t count, uint8_t* destination);
  // Sends the control word (service 0x09).
  Status SendControlWord(uint16_t word);
  // Sends data in pieces of at most 242 bytes (an empty message is one
  // exchange without data) and gathers every answer; on failure answer is
  // left empty.
  Status ExchangeMessage(uint8_t service, std::span<const uint8_t> data,
                         std::vector<uint8_t>& answer);

  char CpuType() const { return blocks_.ident.cpu_type; }
  // True for every CPU type letter except A, B, D, E, M and S.
  bool IsExtendedCpu() const;
  const CpmBlocks& Blocks() const { return blocks_; }

  Link& link() { return *link_; }
  void Close() { link_->Close(); }

 private:
  Status ReadDirectoryBlock(size_t entry, std::span<uint8_t> block);
  // The four parameter blocks at directory entries 0 to 3.
  Status ReadConfigBlock(CpmConfigBlock& destination);
  Status ReadSizeBlock(CpmSizeBlock& destination);
  Status ReadAreaBlock(CpmAreaBlock& destination);
  Status ReadSegmentBlock(CpmSegmentBlock& destination);

  std::unique_ptr<Link> link_;
  Clock& clock_;
  CpmBlocks blocks_;
};

}  // namespace zentor
