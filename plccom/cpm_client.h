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

// Error numbers the client keeps; only the numbers are shown anywhere.
enum class CpmError : int32_t {
  kNone = 0,
  kIdentNotRead = 3101,          // no identification block, or one that failed its CRC
  kZeroCount = 3102,             // a memory read of 0 bytes was asked for
  kMemoryReadFailed = 3103,      // the memory read exchange failed
  kControlWordFailed = 3111,     // the control word exchange failed
  kSetControlWordFailed = 3217,  // SetControlWord failed (kept apart from the others)
};

// CPM identification block (service 0x01), fields in host order.
struct CpmIdentBlock {
  struct Entry {
    uint32_t Address = 0;
    uint16_t Size = 0;
  };
  static constexpr size_t kWireSize = 68;
  static constexpr size_t kDirectoryEntries = 7;

  uint8_t Length = 0;
  std::array<uint8_t, 10> Reserved1 = {};
  char CpuType = 0;
  std::array<uint8_t, 6> Reserved2 = {};
  std::array<Entry, kDirectoryEntries> Directory = {};
  // Kept only for CPU types other than A, D, E, M and S; else 0.
  Entry Extra;
  uint16_t Crc = 0;
};

// Block at directory entry 0, 16-bit values in host order.
struct CpmConfigBlock {
  static constexpr size_t kWireSize = 42;
  static constexpr size_t kValueCount = 19;

  uint16_t Length = 0;
  // The value at block offset 12 (Values[5]) has its top four bits cleared.
  std::array<uint16_t, kValueCount> Values = {};
  // The CRC bytes as received, high byte first.
  std::array<uint8_t, 2> Crc = {};
};

// Record built from the block at directory entry 1. KiBSizes and Field14 and
// Field16 are in bytes on extended CPUs other than C and G (the block gives KiB).
struct CpmSizeBlock {
  static constexpr size_t kWireSize = 58;
  static constexpr size_t kScaledSizes = 11;

  uint32_t Field1 = 0;
  std::array<uint32_t, kScaledSizes> KiBSizes = {};  // record fields 2 to 12
  uint32_t Field13 = 0;
  uint32_t Field14 = 0;
  uint32_t Field15 = 0;
  uint32_t Field16 = 0;
  uint32_t Field17 = 0;
  uint32_t Field18 = 0;
  uint32_t Field19 = 0;
  uint16_t Field20 = 0;
  uint32_t Field21 = 0;
  uint16_t Field22 = 0;
};

// Block at directory entry 2.
struct CpmAreaBlock {
  static constexpr size_t kWireSize = 98;
  static constexpr size_t kEntryCount = 16;

  uint16_t Header = 0;
  std::array<CpmIdentBlock::Entry, kEntryCount> Entries = {};
};

// Block at directory entry 3.
struct CpmSegmentBlock {
  static constexpr size_t kWireSize = 30;
  static constexpr size_t kEntryCount = 5;

  std::array<CpmIdentBlock::Entry, kEntryCount> Entries = {};
};

// What ConnectPlc read. Valid after a ConnectPlc that succeeded; kept when
// the link closes.
struct CpmBlocks {
  CpmIdentBlock Ident;
  CpmConfigBlock Config;
  CpmSizeBlock Size;
  CpmAreaBlock Area;
  CpmSegmentBlock Segment;
  bool ConfigValid = false;  // Config passed its length and CRC check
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
  // kBadAnswer for an answer whose content is refused; besides, the error
  // number of the table above is kept.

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
  // Sends the control word (service 0x09); kControlWordFailed on failure.
  Status SendControlWord(uint16_t word);
  // SendControlWord that also records kSetControlWordFailed on failure.
  Status SetControlWord(uint16_t word);
  // Sends data in pieces of at most 242 bytes (an empty message is one
  // exchange without data) and gathers every answer; on failure answer is
  // left empty.
  Status ExchangeMessage(uint8_t service, std::span<const uint8_t> data,
                         std::vector<uint8_t>& answer);

  char CpuType() const { return blocks_.Ident.CpuType; }
  // True for every CPU type letter except A, B, D, E, M and S.
  bool IsExtendedCpu() const;
  const CpmBlocks& Blocks() const { return blocks_; }
  // The last error of the identification, memory and control-word services;
  // kept until the next failure overwrites it.
  CpmError Error() const { return error_; }
  // The last error of SetControlWord.
  CpmError SetControlWordError() const { return set_control_word_error_; }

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
  CpmError error_ = CpmError::kNone;
  CpmError set_control_word_error_ = CpmError::kNone;
};

}  // namespace zentor
