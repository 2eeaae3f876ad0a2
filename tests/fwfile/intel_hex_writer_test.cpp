// The Intel HEX writer: record layout and checksums against published
// records, and round trips through the decoder the program uses.

#include "fwfile/intel_hex_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fwfile/intel_hex.h"

namespace zentor {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> Split(const std::string& text, const std::string& line_end) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find(line_end, at)) != std::string::npos;) {
    lines.push_back(text.substr(at, end - at));
    at = end + line_end.size();
  }
  EXPECT_EQ(at, text.size()) << "text after the last line end";
  return lines;
}

// Sum of all bytes of a record, checksum included; 0 for a correct record.
unsigned long RecordSum(const std::string& line) {
  unsigned long sum = 0;
  for (size_t i = 1; i + 1 < line.size(); i += 2) sum += std::stoul(line.substr(i, 2), nullptr, 16);
  return sum & 0xFF;
}

Bytes Pattern(size_t size) {
  Bytes image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 31 + i / 256) ^ 0x5A);
  return image;
}

TEST(ImageToIntelHex, PublishedRecordAt0x0100) {
  // The record ":10010000214601360121470136007EFE09D2190140" of the format's
  // description: 16 bytes at address 0x0100.
  Bytes image(0x110, 0x00);
  const Bytes data = {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01,
                      0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
  std::copy(data.begin(), data.end(), image.begin() + 0x100);
  const auto lines = Split(ImageToIntelHex(image), "\r\n");
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], ":10000000" + std::string(32, '0') + "F0");
  EXPECT_EQ(lines[16], ":10010000214601360121470136007EFE09D2190140");
  EXPECT_EQ(lines[17], ":00000001FF");
}

TEST(ImageToIntelHex, EmptyImageIsTheEndRecordAlone) {
  EXPECT_EQ(ImageToIntelHex({}), ":00000001FF\r\n");
  EXPECT_EQ(ImageToIntelHex({}, "\n"), ":00000001FF\n");
}

TEST(ImageToIntelHex, ShortLastRecordAndChosenLineEnd) {
  const Bytes image = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                       0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xAB};
  EXPECT_EQ(ImageToIntelHex(image, "\n"),
            ":10000000000102030405060708090A0B0C0D0E0F78\n"
            ":01001000AB44\n"
            ":00000001FF\n");
}

TEST(ImageToIntelHex, RoundTripsThroughTheConverter) {
  for (const size_t size :
       {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{450}, size_t{4096}, kImageMaxSize}) {
    for (const char* line_end : {"\r\n", "\n"}) {
      const Bytes image = Pattern(size);
      const std::string text = ImageToIntelHex(image, line_end);
      const auto lines = Split(text, line_end);
      ASSERT_EQ(lines.size(), (size + 15) / 16 + 1) << size;
      for (const std::string& line : lines) {
        ASSERT_EQ(line.size() % 2, 1u) << line;
        EXPECT_EQ(RecordSum(line), 0ul) << line;
      }
      const FirmwareResult<Bytes> back = DecodeIntelHex(Bytes(text.begin(), text.end()));
      ASSERT_TRUE(back.ok()) << size << ": " << FirmwareErrorText(back.error());
      EXPECT_EQ(*back, image) << size;
    }
  }
}

TEST(ImageToIntelHex, BeyondSixtyFourKiBCarriesTheUpperAddress) {
  const Bytes image = Pattern(0x10000 + 20);
  const auto lines = Split(ImageToIntelHex(image), "\r\n");
  ASSERT_EQ(lines.size(), 4096u + 1 + 2 + 1);
  EXPECT_EQ(lines[4095].substr(0, 9), ":10FFF000");
  EXPECT_EQ(lines[4096], ":020000040001F9");
  EXPECT_EQ(lines[4097].substr(0, 9), ":10000000");
  EXPECT_EQ(lines[4098].substr(0, 9), ":04001000");
  for (const std::string& line : lines) EXPECT_EQ(RecordSum(line), 0ul) << line;
  // The decoder keeps to the first 64 KiB and refuses the moved data.
  const std::string text = ImageToIntelHex(image);
  const FirmwareResult<Bytes> back = DecodeIntelHex(Bytes(text.begin(), text.end()));
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error().kind, FirmwareErrorKind::kHexBeyondImage);
}

}  // namespace
}  // namespace zentor
