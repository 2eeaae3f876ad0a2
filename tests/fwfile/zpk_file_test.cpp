// The .zpk header: fields at their offsets and the texts taken from them.

#include "fwfile/zpk_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zpk_builder.h"

namespace zentor {
namespace {

using Bytes = std::vector<uint8_t>;

// A header laid out by hand: little-endian numbers at their offsets.
Bytes Header(uint16_t format, uint16_t header_length, uint32_t payload_length,
             uint32_t start_offset = 0, const std::string& name = "IO16",
             const std::string& version = "V1.02") {
  return testing::ZpkHeader(format, header_length, payload_length, start_offset, name, version);
}

TEST(FirmwareHeader, FieldsAreReadLittleEndianAtTheirOffsets) {
  Bytes bytes = Header(0x0400, 0x0040, 0x12345678, 0x0A0B0C0D, "ABCDEFGHIJKLMNOP", "V9.87z");
  // Bytes that are not read by the tool.
  for (size_t i : {26, 43, 48, 51, 56, 63}) bytes[i] = 0xEE;
  const auto header = ParseFirmwareHeader(bytes);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->format_word, 0x0400);
  EXPECT_EQ(header->header_length, 64);
  EXPECT_EQ(std::string(header->name.begin(), header->name.end()), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(std::string(header->version.begin(), header->version.end()), "V9.87z");
  EXPECT_EQ(header->payload_length, 0x12345678u);
  EXPECT_EQ(header->start_offset, 0x0A0B0C0Du);
  EXPECT_FALSE(ParseFirmwareHeader(Bytes(63, 0)).has_value());

  const Bytes clean = Header(0x0500, 64, 300, 7);
  const auto parsed = ParseFirmwareHeader(clean);
  ASSERT_TRUE(parsed.has_value());
  const auto encoded = EncodeFirmwareHeader(*parsed);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), clean);
}

TEST(FieldToText, StopsAtFirstZeroOrWidth) {
  const char full[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                         'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  EXPECT_EQ(FieldToText(full, 16), "ABCDEFGHIJKLMNOP");
  const char empty[16] = {0, 'X'};
  EXPECT_EQ(FieldToText(empty, 16), "");
  const char middle[6] = {'V', '1', 0, '9', '9', '9'};
  EXPECT_EQ(FieldToText(middle, 6), "V1");
}

TEST(FirmwareIdentText, NameTrimmedOfBlanksAndControlsThenVersion) {
  struct Case {
    std::string name, version, text;
  };
  const Case cases[] = {
      {"IO16", "V1.02", "IO16 V1.02"},
      {"  IO 16\t\r ", "V1.02", "IO 16 V1.02"},
      {"ABCDEFGHIJKLMNOP", "123456", "ABCDEFGHIJKLMNOP 123456"},
      {"", "V1", " V1"},
      {"   ", " x ", "  x "},
  };
  for (const Case& k : cases) {
    const auto header = ParseFirmwareHeader(Header(0x0400, 64, 0, 0, k.name, k.version));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(FirmwareIdentText(*header), k.text) << k.name;
  }
}

}  // namespace
}  // namespace zentor
