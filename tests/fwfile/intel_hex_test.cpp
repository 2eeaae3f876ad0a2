// The Intel HEX decoder: where records land, and which records are refused
// with their line.

#include "fwfile/intel_hex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

TEST(DecodeIntelHex, LowerCaseDigitsAndTrailingBlanksReadAsUpperCase) {
  const Bytes upper = Image(":04ABC000DEADBEEF59\n");
  const Bytes lower = Image(":04abc000deadbeef59 \t\r\n");
  EXPECT_EQ(upper, lower);
  ASSERT_EQ(upper.size(), 0xABC4u);
  EXPECT_EQ(Bytes(upper.end() - 4, upper.end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

// A fault anywhere refuses the whole text with its line; nothing counts as 0.
// Each text has its fault on line 3, after a good record and a blank line.
TEST(DecodeIntelHex, FaultyRecordsAreRefusedWithTheirLine) {
  struct Case {
    const char* what;
    std::string line;
    FirmwareErrorKind kind;
    uint64_t value;
    uint64_t detail;
    const char* text;  // after "HEX line 3: "
  };
  const std::string kOnlyChecksums =
      " (only checksums are wrong: zentor-tool --ignore-hex-checksums writes the file anyway)";
  const Case cases[] = {
      {"wrong checksum", ":0400000001020304F5", FirmwareErrorKind::kHexChecksum, 0xF5, 0xF2,
       "checksum 0xF5 is wrong, the record's bytes need 0xF2"},
      {"checksum of an end record", ":00000001FE", FirmwareErrorKind::kHexChecksum, 0xFE, 0xFF,
       "checksum 0xFE is wrong, the record's bytes need 0xFF"},
      {"data cut short", ":03000000AA", FirmwareErrorKind::kHexRecordShort, 3, 10,
       "record shorter than its byte count 0x03 (10 hex digits after the ':', 16 needed)"},
      {"no checksum", ":0100000011", FirmwareErrorKind::kHexRecordShort, 1, 10,
       "record shorter than its byte count 0x01 (10 hex digits after the ':', 12 needed)"},
      {"an odd digit", ":01000000110", FirmwareErrorKind::kHexRecordShort, 1, 11,
       "record shorter than its byte count 0x01 (11 hex digits after the ':', 12 needed)"},
      {"start code alone", ":", FirmwareErrorKind::kHexRecordShort, 0, 0,
       "record too short to hold its byte count"},
      {"half a count", ":1", FirmwareErrorKind::kHexRecordShort, 0, 1,
       "record too short to hold its byte count"},
      {"more than the count", ":0100000011EE00", FirmwareErrorKind::kHexRecordLong, 1, 14,
       "record longer than its byte count 0x01 (14 hex digits after the ':', 12 needed)"},
      {"count no number", ":G2000000AABB00", FirmwareErrorKind::kHexNotHexadecimal, 2, 'G',
       "character 'G' at column 2 is not hexadecimal"},
      {"address no number", ":020X0000AABB00", FirmwareErrorKind::kHexNotHexadecimal, 5, 'X',
       "character 'X' at column 5 is not hexadecimal"},
      {"data byte no number", ":02000000AAZZ00", FirmwareErrorKind::kHexNotHexadecimal, 12, 'Z',
       "character 'Z' at column 12 is not hexadecimal"},
      {"blank inside", ":02000000AA BB98", FirmwareErrorKind::kHexNotHexadecimal, 12, ' ',
       "character ' ' at column 12 is not hexadecimal"},
      {"control character", std::string(":02000000AA\x01") + "B98",
       FirmwareErrorKind::kHexNotHexadecimal, 12, 0x01,
       "character 0x01 at column 12 is not hexadecimal"},
      {"no start code", "020000000102FB", FirmwareErrorKind::kHexNoStartCode, 0, 0,
       "no start code ':' at the beginning of the line"},
      {"blank before the start code", " :00000001FF", FirmwareErrorKind::kHexNoStartCode, 0, 0,
       "no start code ':' at the beginning of the line"},
      {"a word", "end", FirmwareErrorKind::kHexNoStartCode, 0, 0,
       "no start code ':' at the beginning of the line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text =
        HexDataRecord(0x0000, Bytes{0x12, 0x34}) + "\r\n\r\n" + c.line + "\r\n" + kEof + "\r\n";
    const FirmwareResult<Bytes> result = Decode(text);
    ASSERT_FALSE(result.ok());
    const FirmwareError& error = result.error();
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.line, 3u);
    EXPECT_EQ(error.value, c.value);
    EXPECT_EQ(error.detail, c.detail);
    EXPECT_EQ(error.more_faults, 0u);
    const bool checksum = c.kind == FirmwareErrorKind::kHexChecksum;
    EXPECT_EQ(error.only_checksums, checksum);
    EXPECT_EQ(FirmwareErrorText(error),
              "HEX line 3: " + std::string(c.text) + (checksum ? kOnlyChecksums : ""));
    // Letting checksums by lets by nothing else.
    EXPECT_EQ(DecodeIntelHex(Bytes(text.begin(), text.end()), {.ignore_checksums = true}).ok(),
              checksum);
  }
}

TEST(DecodeIntelHex, ChecksumsLetByDecodeTheBytesAsStored) {
  const std::string text = ":0400000001020304F5\n:02000600AABB00\n" + kEof + "\n";
  const Bytes bytes(text.begin(), text.end());
  const FirmwareResult<Bytes> strict = DecodeIntelHex(bytes);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().line, 1u);
  EXPECT_EQ(strict.error().more_faults, 1u);
  EXPECT_TRUE(strict.error().only_checksums);
  EXPECT_EQ(FirmwareErrorText(strict.error()),
            "HEX line 1: checksum 0xF5 is wrong, the record's bytes need 0xF2 (and 1 more; only "
            "checksums are wrong: zentor-tool --ignore-hex-checksums writes the file anyway)");

  const FirmwareResult<Bytes> lenient = DecodeIntelHex(bytes, {.ignore_checksums = true});
  ASSERT_TRUE(lenient.ok()) << FirmwareErrorText(lenient.error());
  EXPECT_EQ(*lenient, (Bytes{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xAA, 0xBB}));

  // A checksum before another kind of fault: the reason points to the list.
  const std::string mixed = ":0400000001020304F5\n:03000000AA\n" + kEof + "\n";
  const FirmwareResult<Bytes> refused = Decode(mixed);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().only_checksums);
  EXPECT_EQ(FirmwareErrorText(refused.error()),
            "HEX line 1: checksum 0xF5 is wrong, the record's bytes need 0xF2 (and 1 more fault: "
            "'zentor-tool zpk check FILE' lists them)");
  const FirmwareResult<Bytes> still = DecodeIntelHex(Bytes(mixed.begin(), mixed.end()),
                                                     {.ignore_checksums = true});
  ASSERT_FALSE(still.ok());
  EXPECT_EQ(still.error().kind, FirmwareErrorKind::kHexRecordShort);
  EXPECT_EQ(still.error().line, 2u);
}

TEST(CheckIntelHex, ListsEveryFaultInLineOrder) {
  const std::string text = ":0400000001020304F5\n"                   // 1 checksum
                           "\n"                                       // 2 blank
                           "garbage\n"                                // 3 no start code
                           ":01FFFF000000\n"                          // 4 checksum, then beyond
                           + std::string(1024, '0') + "\n" +          // 5 too long
                           ":02000000AAZZ00\n"                        // 6 not hexadecimal
                           + HexRecord(2, 0, 0x04, {0x00, 0x01}) +    // 7 extended address
                           "\n" + HexDataRecord(0x0010, Bytes{0x01}) +  // 8 fine
                           "\n" + kEof;                               // 9 fine
  std::vector<std::pair<size_t, FirmwareErrorKind>> faults;
  const size_t count = CheckIntelHex(Bytes(text.begin(), text.end()),
                                     [&faults](const FirmwareError& fault) {
                                       faults.emplace_back(fault.line, fault.kind);
                                     });
  using K = FirmwareErrorKind;
  const std::vector<std::pair<size_t, FirmwareErrorKind>> expected = {
      {1, K::kHexChecksum},      {3, K::kHexNoStartCode},     {4, K::kHexChecksum},
      {4, K::kHexBeyondImage},   {5, K::kHexLineTooLong},     {6, K::kHexNotHexadecimal},
      {7, K::kHexExtendedAddress}};
  EXPECT_EQ(faults, expected);
  EXPECT_EQ(count, expected.size());
  const std::string clean = HexDataRecord(0, Bytes{1, 2}) + "\n" + kEof + "\n";
  EXPECT_EQ(CheckIntelHex(Bytes(clean.begin(), clean.end()), nullptr), 0u);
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
