#include "update/module_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace zentor {
namespace {

using Bytes = std::vector<uint8_t>;

// Bit-by-bit CRC-8 straight from its definition, independent of the table.
uint8_t ReferenceCrc8(const Bytes& bytes) {
  unsigned crc = 0xFF;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80u) ? ((crc << 1) ^ 0x39u) & 0xFFu : (crc << 1) & 0xFFu;
  }
  return static_cast<uint8_t>(crc);
}

TEST(ModuleCrc8, CheckValueOfDigitsOneToNine) {
  constexpr std::string_view kDigits = "123456789";
  EXPECT_EQ(ModuleCrc8(reinterpret_cast<const uint8_t*>(kDigits.data()), kDigits.size()), 0x21);
}

TEST(ModuleCrc8, KnownTableEntriesAndWholeTableMatchDefinition) {
  EXPECT_EQ(kModuleCrcTable[0x01], 0x39);
  EXPECT_EQ(kModuleCrcTable[0x02], 0x72);
  EXPECT_EQ(kModuleCrcTable[0x80], 0x4E);
  EXPECT_EQ(kModuleCrcTable[0xFF], 0x63);
  EXPECT_EQ(kModuleCrcTable[0x00], 0x00);
  // Entry i is the CRC register after shifting i through eight times, i.e.
  // the CRC of the single byte i ^ 0xFF.
  for (unsigned i = 0; i < 256; ++i) {
    EXPECT_EQ(kModuleCrcTable[i], ReferenceCrc8({static_cast<uint8_t>(i ^ 0xFFu)})) << i;
  }
}

TEST(ModuleCrc8, EmptyRangeGivesInitialValue) {
  EXPECT_EQ(ModuleCrc8(nullptr, 0), 0xFF);
  const uint8_t byte = 0x12;
  EXPECT_EQ(ModuleCrc8(&byte, 0), 0xFF);
}

struct AddressRow {
  uint8_t rack;
  uint8_t position;
  uint8_t address;
};

TEST(ModuleAddress, TellingRows) {
  const AddressRow rows[] = {
      {0, 0, 0x00},
      {0, 1, 0x81},
      {0, 2, 0x82},
      {0, 3, 0x03},
      {1, 0, 0x90},
      {4, 3, 0xC3},
      {4, 12, 0xCC},
      {7, 15, 0xFF},
      // A position above 15 runs into the next rack's slot numbers.
      {0, 16, 0x90},
  };
  for (const AddressRow& row : rows) {
    const auto address = ModuleAddress(row.rack, row.position);
    ASSERT_TRUE(address.has_value()) << int{row.rack} << ":" << int{row.position};
    EXPECT_EQ(*address, row.address) << int{row.rack} << ":" << int{row.position};
  }
}

TEST(ModuleAddress, EveryByteHasEvenParityAndIsUnique) {
  std::set<uint8_t> seen;
  for (unsigned slot = 0; slot < 128; ++slot) {
    const uint8_t byte = kModuleAddressTable[slot];
    EXPECT_EQ(byte & 0x7F, slot);
    EXPECT_EQ(__builtin_popcount(byte) % 2, 0) << slot;
    seen.insert(byte);
  }
  EXPECT_EQ(seen.size(), 128u);
}

struct SlotCase {
  uint8_t rack;
  uint8_t position;
};

// Slot numbers of 128 or more have no address byte; rack 16 would wrap to
// slot 0 in 8-bit arithmetic and must not.
const SlotCase kBadSlots[] = {{8, 0}, {7, 16}, {0, 128}, {16, 0}, {255, 255}};

TEST(ModuleAddress, SlotsFromOneHundredTwentyEightAreRefused) {
  for (const SlotCase& c : kBadSlots) {
    EXPECT_FALSE(ModuleAddress(c.rack, c.position).has_value())
        << int{c.rack} << ":" << int{c.position};
  }
}

TEST(ShortMessages, ExactBytesLengthsAndNoCrc) {
  uint8_t length = 0;
  EXPECT_EQ(BuildIdentPrepare(4, 3, &length), (Bytes{0xF2, 0xC3, 0x05, 0x7E}));
  EXPECT_EQ(length, 4);
  EXPECT_EQ(BuildIdentRead(4, 12, &length), (Bytes{0xF2, 0xCC, 0x95}));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(BuildStatusRead(0, 2, &length), (Bytes{0xF2, 0x82, 0x14}));
  EXPECT_EQ(length, 3);
  // Without a length out-parameter the message is still complete.
  EXPECT_EQ(BuildIdentPrepare(0, 0), (Bytes{0xF2, 0x00, 0x05, 0x7E}));
  EXPECT_EQ(BuildIdentRead(7, 15), (Bytes{0xF2, 0xFF, 0x95}));
  EXPECT_EQ(BuildStatusRead(1, 0), (Bytes{0xF2, 0x90, 0x14}));
}

TEST(WriteBlock, ClosingWriteWorkedExample) {
  uint8_t length = 0;
  EXPECT_EQ(BuildWriteBlock(0, 2, {}, 0x80010000u, &length),
            (Bytes{0xF2, 0x82, 0xA6, 0x04, 0x80, 0x01, 0x00, 0x00, 0xA1}));
  EXPECT_EQ(length, 9);
  EXPECT_EQ(BuildWriteBlock(0, 2, {}, 0x80010000u).size(), 9u);
}

TEST(WriteBlock, DataLayoutAndCrcOverAddressThroughLastDataByte) {
  for (size_t n : {size_t{1}, size_t{50}, size_t{200}, size_t{246}}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t length = 0;
    const Bytes message = BuildWriteBlock(4, 3, data, 0x80000190u, &length);
    ASSERT_EQ(message.size(), n + 9) << n;
    EXPECT_EQ(length, n + 9);
    EXPECT_EQ(message[0], 0xF2);
    EXPECT_EQ(message[1], 0xC3);
    EXPECT_EQ(message[2], 0xA6);
    EXPECT_EQ(message[3], n + 4);
    EXPECT_EQ(Bytes(message.begin() + 4, message.begin() + 8), (Bytes{0x80, 0x00, 0x01, 0x90}));
    EXPECT_EQ(Bytes(message.begin() + 8, message.end() - 1), data);
    EXPECT_EQ(message.back(), ReferenceCrc8(Bytes(message.begin() + 1, message.end() - 1))) << n;
  }
}

TEST(WriteBlock, MoreThan246DataBytesIsRefused) {
  const Bytes data(247, 0x55);
  uint8_t length = 99;
  EXPECT_TRUE(BuildWriteBlock(0, 1, data, 0x80000000u, &length).empty());
  EXPECT_EQ(length, 0);
}

TEST(Builders, RefuseSlotsFromOneHundredTwentyEight) {
  const Bytes data(10, 0xAA);
  for (const SlotCase& c : kBadSlots) {
    uint8_t length = 99;
    EXPECT_TRUE(BuildIdentPrepare(c.rack, c.position, &length).empty());
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(BuildIdentRead(c.rack, c.position).empty());
    EXPECT_TRUE(BuildStatusRead(c.rack, c.position).empty());
    EXPECT_TRUE(BuildWriteBlock(c.rack, c.position, data, 0x80000000u).empty());
  }
}

}  // namespace
}  // namespace zentor
