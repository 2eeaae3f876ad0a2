// The Intel HEX decoder: where records land, what counts as 0, and which
// records are refused with their line.

#include "fwfile/intel_hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hex_record.h"

namespace zentor {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::HexDataRecord;
using testing::HexRecord;

const std::string kEof = ":00000001FF";

Bytes Sequence(size_t n, uint8_t first) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

FirmwareResult<Bytes> Decode(const std::string& text) {
  return DecodeIntelHex(Bytes(text.begin(), text.end()));
}

// The image of a text that must decode.
Bytes Image(const std::string& text) {
  const FirmwareResult<Bytes> result = Decode(text);
  EXPECT_TRUE(result.ok()) << FirmwareErrorText(result.error()) << "\n" << text;
  return result.ok() ? *result : Bytes{0x42};
}

TEST(DecodeIntelHex, SixteenBytesAt0x0100GiveImageOf0x0110WithFilledGap) {
  const Bytes data = Sequence(16, 0x10);
  const Bytes image = Image(HexDataRecord(0x0100, data) + "\n" + kEof + "\n");
  ASSERT_EQ(image.size(), 0x0110u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 0x100), Bytes(0x100, 0xFF));
  EXPECT_EQ(Bytes(image.begin() + 0x100, image.end()), data);
}

TEST(DecodeIntelHex, OutOfOrderRecordsLandAndLaterOverwritesEarlier) {
  const std::string text = HexDataRecord(0x0020, Sequence(4, 0xA0)) + "\n" +
                           HexDataRecord(0x0000, Sequence(4, 0x01)) + "\n" +
                           HexDataRecord(0x0022, Bytes{0x55}) + "\n" + kEof + "\n";
  Bytes expected(0x24, 0xFF);
  expected[0] = 0x01, expected[1] = 0x02, expected[2] = 0x03, expected[3] = 0x04;
  expected[0x20] = 0xA0, expected[0x21] = 0xA1, expected[0x22] = 0x55, expected[0x23] = 0xA3;
  EXPECT_EQ(Image(text), expected);
}

TEST(DecodeIntelHex, EndRecordEmptyLinesAndCrLfWriteNothing) {
  const std::string text =
      "\r\n\n" + HexDataRecord(0x0002, Bytes{0xAB, 0xCD}) + "\r\n\r\n" + kEof + "\r\n" + "\n";
  EXPECT_EQ(Image(text), (Bytes{0xFF, 0xFF, 0xAB, 0xCD}));
  // Without a final line end the last record still counts.
  EXPECT_EQ(Image(HexDataRecord(0, Bytes{0x11})), Bytes{0x11});
  // Only end-of-file and nothing: empty image.
  EXPECT_TRUE(Image(kEof + "\n").empty());
  EXPECT_TRUE(Image("").empty());
}

TEST(DecodeIntelHex, LowerCaseDigitsAndWrongChecksumGiveTheSameImage) {
  const Bytes upper = Image(":04ABC000DEADBEEF00\n");  // checksum deliberately wrong
  const Bytes lower = Image(":04abc000deadbeef77\n");
  EXPECT_EQ(upper, lower);
  ASSERT_EQ(upper.size(), 0xABC4u);
  EXPECT_EQ(Bytes(upper.end() - 4, upper.end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(DecodeIntelHex, MalformedFieldsCountAsZero) {
  // A byte count that is no number skips the line.
  EXPECT_TRUE(Image(":G2000000AABB00\n").empty());
  // An address that is no number counts as 0.
  EXPECT_EQ(Image(":020X0000AABB00\n"), (Bytes{0xAA, 0xBB}));
  // A data byte that is no number counts as 0, and so does one past the line's end.
  EXPECT_EQ(Image(":02000000AAZZ00\n"), (Bytes{0xAA, 0x00}));
  EXPECT_EQ(Image(":03000000AA\n"), (Bytes{0xAA, 0x00, 0x00}));
}

TEST(DecodeIntelHex, HighestAddressIs0xFFFE) {
  const Bytes image = Image(HexDataRecord(0xFFEF, Sequence(16, 1)) + "\n" + kEof + "\n");
  ASSERT_EQ(image.size(), 65535u);
  EXPECT_EQ(image[0], 0xFF);
  EXPECT_EQ(image[0xFFFE], 16);
}

TEST(DecodeIntelHex, DataPastAddress0xFFFEIsRefusedWithoutWrapping) {
  struct Case {
    unsigned address;
    size_t count;
  };
  const Case cases[] = {{0xFFF0, 16}, {0xFFFF, 1}, {0xFFFE, 2}, {0xFF80, 255}};
  for (const Case& k : cases) {
    const std::string text = HexDataRecord(0x0000, Bytes{0x12, 0x34}) + "\n" +
                             HexDataRecord(k.address, Bytes(k.count, 0x00)) + "\n" + kEof + "\n";
    const FirmwareResult<Bytes> result = Decode(text);
    ASSERT_FALSE(result.ok()) << std::hex << k.address;
    EXPECT_EQ(result.error().kind, FirmwareErrorKind::kHexBeyondImage);
    EXPECT_EQ(result.error().line, 2u);
  }
}

TEST(DecodeIntelHex, ExtendedAndStartAddressRecords) {
  const std::string body = HexDataRecord(0x0010, Bytes{0x77}) + "\n";
  struct Case {
    std::string record;
    FirmwareErrorKind error;
    uint64_t value;
  };
  const Case cases[] = {
      {HexRecord(2, 0, 0x02, {0x00, 0x00}), FirmwareErrorKind::kNone, 0},
      {HexRecord(2, 0, 0x04, {0x00, 0x00}), FirmwareErrorKind::kNone, 0},
      {HexRecord(4, 0, 0x03, {0x12, 0x34, 0x56, 0x78}), FirmwareErrorKind::kNone, 0},
      {HexRecord(4, 0, 0x05, {0x00, 0x00, 0x01, 0x00}), FirmwareErrorKind::kNone, 0},
      {HexRecord(2, 0, 0x02, {0x10, 0x00}), FirmwareErrorKind::kHexExtendedAddress, 0},
      {HexRecord(2, 0, 0x04, {0x00, 0x01}), FirmwareErrorKind::kHexExtendedAddress, 0},
      {HexRecord(2, 0, 0x06, {0x01, 0x02}), FirmwareErrorKind::kHexUnsupportedRecord, 6},
      {HexRecord(1, 0, 0x01, {0x01}), FirmwareErrorKind::kHexUnsupportedRecord, 1},
  };
  for (const Case& k : cases) {
    const FirmwareResult<Bytes> result = Decode(k.record + "\n" + body + kEof + "\n");
    if (k.error == FirmwareErrorKind::kNone) {
      Bytes expected(0x11, 0xFF);
      expected[0x10] = 0x77;
      ASSERT_TRUE(result.ok()) << k.record;
      EXPECT_EQ(*result, expected) << k.record;
    } else {
      ASSERT_FALSE(result.ok()) << k.record;
      EXPECT_EQ(result.error().kind, k.error) << k.record;
      EXPECT_EQ(result.error().line, 1u) << k.record;
      EXPECT_EQ(result.error().value, k.value) << k.record;
    }
  }
}

TEST(DecodeIntelHex, LinesLongerThan1023CharactersAreRefusedAndNeverSplit) {
  const std::string record = HexDataRecord(0x0000, Bytes{0x01, 0x02});
  // Trailing characters after the checksum are not read.
  const std::string fits = record + std::string(1023 - record.size(), ' ');
  ASSERT_EQ(fits.size(), 1023u);
  EXPECT_EQ(Image(fits + "\r\n" + kEof + "\n"), (Bytes{0x01, 0x02}));

  // 1,024 characters: the tail would read as a record of its own if the line
  // were split; the decoding must fail instead.
  const std::string tail = HexDataRecord(0x0100, Bytes{0xEE});
  struct Case {
    const char* what;
    std::string text;
    size_t line;
  };
  const Case cases[] = {
      {"record in the tail", fits + tail + "\n" + kEof + "\n", 1},
      {"one blank too many", kEof + "\n" + fits + " \n", 2},
      {"a lone carriage return is a character", fits + "\r\r\n", 1},
      {"no line end", fits + " ", 1},
  };
  for (const Case& k : cases) {
    const FirmwareResult<Bytes> result = Decode(k.text);
    ASSERT_FALSE(result.ok()) << k.what;
    EXPECT_EQ(result.error().kind, FirmwareErrorKind::kHexLineTooLong) << k.what;
    EXPECT_EQ(result.error().line, k.line) << k.what;
  }
}

}  // namespace
}  // namespace zentor
