#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fwfile/orvex_functions.h"
#include "tests/support/hex_record.h"
#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using testing::HexDataRecord;
using testing::HexRecord;

const std::string kEof = ":00000001FF";

Bytes Sequence(size_t n, uint8_t first) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

struct Converted {
  bool ok = false;
  Bytes image;
  HexFault fault;
};

Converted Convert(const std::string& text) {
  std::istringstream in(text);
  Converted result;
  result.image = {0x42};  // must be replaced on success
  result.ok = HexToImage(in, result.image, &result.fault);
  return result;
}

TEST(HexToImage, SixteenBytesAt0x0100GiveImageOf0x0110WithFilledGap) {
  const Bytes data = Sequence(16, 0x10);
  const Converted c = Convert(HexDataRecord(0x0100, data) + "\n" + kEof + "\n");
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.image.size(), 0x0110u);
  EXPECT_EQ(Bytes(c.image.begin(), c.image.begin() + 0x100), Bytes(0x100, 0xFF));
  EXPECT_EQ(Bytes(c.image.begin() + 0x100, c.image.end()), data);
}

TEST(HexToImage, OutOfOrderRecordsLandAndLaterOverwritesEarlier) {
  const std::string text = HexDataRecord(0x0020, Sequence(4, 0xA0)) + "\n" +
                           HexDataRecord(0x0000, Sequence(4, 0x01)) + "\n" +
                           HexDataRecord(0x0022, Bytes{0x55}) + "\n" + kEof + "\n";
  const Converted c = Convert(text);
  ASSERT_TRUE(c.ok);
  Bytes expected(0x24, 0xFF);
  expected[0] = 0x01, expected[1] = 0x02, expected[2] = 0x03, expected[3] = 0x04;
  expected[0x20] = 0xA0, expected[0x21] = 0xA1, expected[0x22] = 0x55, expected[0x23] = 0xA3;
  EXPECT_EQ(c.image, expected);
}

TEST(HexToImage, EndRecordEmptyLinesAndCrLfWriteNothing) {
  const std::string text =
      "\r\n\n" + HexDataRecord(0x0002, Bytes{0xAB, 0xCD}) + "\r\n\r\n" + kEof + "\r\n" + "\n";
  const Converted c = Convert(text);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.image, (Bytes{0xFF, 0xFF, 0xAB, 0xCD}));
  // Without a final line end the last record still counts.
  EXPECT_EQ(Convert(HexDataRecord(0, Bytes{0x11})).image, Bytes{0x11});
  // Only end-of-file and nothing: empty image.
  const Converted empty = Convert(kEof + "\n");
  ASSERT_TRUE(empty.ok);
  EXPECT_TRUE(empty.image.empty());
  EXPECT_TRUE(Convert("").image.empty());
}

TEST(HexToImage, LowerCaseDigitsAndWrongChecksumGiveTheSameImage) {
  const std::string upper = ":04ABC000DEADBEEF00\n";  // checksum deliberately wrong
  const std::string lower = ":04abc000deadbeef77\n";
  const Converted a = Convert(upper);
  const Converted b = Convert(lower);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.image, b.image);
  ASSERT_EQ(a.image.size(), 0xABC4u);
  EXPECT_EQ(Bytes(a.image.end() - 4, a.image.end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(HexToImage, MalformedFieldsCountAsZero) {
  // A byte count that is no number skips the line.
  EXPECT_TRUE(Convert(":G2000000AABB00\n").image.empty());
  // An address that is no number counts as 0.
  EXPECT_EQ(Convert(":020X0000AABB00\n").image, (Bytes{0xAA, 0xBB}));
  // A data byte that is no number counts as 0.
  EXPECT_EQ(Convert(":02000000AAZZ00\n").image, (Bytes{0xAA, 0x00}));
}

TEST(HexToImage, HighestAddressIs0xFFFE) {
  const Converted c = Convert(HexDataRecord(0xFFEF, Sequence(16, 1)) + "\n" + kEof + "\n");
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.image.size(), 65535u);
  EXPECT_EQ(c.image[0], 0xFF);
  EXPECT_EQ(c.image[0xFFFE], 16);
}

TEST(HexToImage, DataPastAddress0xFFFEFailsWithoutWrapping) {
  struct Case {
    unsigned address;
    size_t count;
  };
  const Case cases[] = {{0xFFF0, 16}, {0xFFFF, 1}, {0xFFFE, 2}, {0xFF80, 255}};
  for (const Case& k : cases) {
    const std::string text = HexDataRecord(0x0000, Bytes{0x12, 0x34}) + "\n" +
                             HexDataRecord(k.address, Bytes(k.count, 0x00)) + "\n" + kEof + "\n";
    const Converted c = Convert(text);
    EXPECT_FALSE(c.ok) << std::hex << k.address;
    EXPECT_EQ(c.fault.error, HexError::kBeyondImage);
    EXPECT_EQ(c.fault.line, 2u);
    EXPECT_EQ(c.image, Bytes{0x42}) << "image must stay untouched";
  }
}

TEST(HexToImage, ExtendedAndStartAddressRecords) {
  const std::string body = HexDataRecord(0x0010, Bytes{0x77}) + "\n";
  struct Case {
    std::string record;
    bool ok;
    HexError error;
  };
  const Case cases[] = {
      {HexRecord(2, 0, 0x02, {0x00, 0x00}), true, HexError::kNone},
      {HexRecord(2, 0, 0x04, {0x00, 0x00}), true, HexError::kNone},
      {HexRecord(4, 0, 0x03, {0x12, 0x34, 0x56, 0x78}), true, HexError::kNone},
      {HexRecord(4, 0, 0x05, {0x00, 0x00, 0x01, 0x00}), true, HexError::kNone},
      {HexRecord(2, 0, 0x02, {0x10, 0x00}), false, HexError::kExtendedAddress},
      {HexRecord(2, 0, 0x04, {0x00, 0x01}), false, HexError::kExtendedAddress},
      {HexRecord(2, 0, 0x06, {0x01, 0x02}), false, HexError::kUnsupportedRecord},
      {HexRecord(1, 0, 0x01, {0x01}), false, HexError::kUnsupportedRecord},
  };
  for (const Case& k : cases) {
    const Converted c = Convert(k.record + "\n" + body + kEof + "\n");
    EXPECT_EQ(c.ok, k.ok) << k.record;
    EXPECT_EQ(c.fault.error, k.error) << k.record;
    if (k.ok) {
      Bytes expected(0x11, 0xFF);
      expected[0x10] = 0x77;
      EXPECT_EQ(c.image, expected) << k.record;
    } else {
      EXPECT_EQ(c.fault.line, 1u);
    }
  }
}

TEST(HexToImage, LinesLongerThan1023CharactersFailAndAreNeverSplit) {
  const std::string record = HexDataRecord(0x0000, Bytes{0x01, 0x02});
  // Trailing characters after the checksum are not read.
  const std::string fits = record + std::string(1023 - record.size(), ' ');
  ASSERT_EQ(fits.size(), 1023u);
  Converted c = Convert(fits + "\r\n" + kEof + "\n");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.image, (Bytes{0x01, 0x02}));

  // 1,024 characters: the tail would read as a record of its own if the line
  // were split; the conversion must fail instead.
  const std::string tail = HexDataRecord(0x0100, Bytes{0xEE});
  const std::string too_long = record + std::string(1024 - record.size() - 1, ' ');
  c = Convert(too_long.substr(0, 1023) + tail + "\n" + kEof + "\n");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.fault.error, HexError::kLineTooLong);
  EXPECT_EQ(c.fault.line, 1u);
  c = Convert(fits + " \n");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.fault.error, HexError::kLineTooLong);
}

// A fresh folder per test, removed afterwards.
class FileTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path WriteText(const std::string& name, const std::string& text) {
    return Write(name, Bytes(text.begin(), text.end()));
  }
  static Bytes Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir temp_{std::string("fwfile_") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path dir_ = temp_.path();
};

// A header laid out by hand: little-endian numbers at their offsets.
Bytes Header(uint16_t format, uint16_t header_length, uint32_t payload_length,
             uint32_t start_offset = 0, const std::string& name = "IO16",
             const std::string& version = "V1.02") {
  return testing::ZpkHeader(format, header_length, payload_length, start_offset, name, version);
}

Bytes Zpk(const Bytes& header, const std::string& payload) {
  Bytes bytes = header;
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

TEST(FirmwareHeader, FieldsAreReadLittleEndianAtTheirOffsets) {
  Bytes bytes = Header(0x0400, 0x0040, 0x12345678, 0x0A0B0C0D, "ABCDEFGHIJKLMNOP", "V9.87z");
  // Bytes that are not read by the tool.
  for (size_t i : {26, 43, 48, 51, 56, 63}) bytes[i] = 0xEE;
  const auto header = ParseFirmwareHeader(bytes);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->FormatWord, 0x0400);
  EXPECT_EQ(header->HeaderLength, 64);
  EXPECT_EQ(std::string(header->Name.begin(), header->Name.end()), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(std::string(header->Version.begin(), header->Version.end()), "V9.87z");
  EXPECT_EQ(header->PayloadLength, 0x12345678u);
  EXPECT_EQ(header->StartOffset, 0x0A0B0C0Du);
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

TEST(WorkingFiles, NamesBesideTheZpkFile) {
  struct Case {
    const char* zpk;
    const char* folder;
  };
  const Case cases[] = {
      {"/opt/zentor/firmware/io16.zpk", "/opt/zentor/firmware"},
      {"io16.zpk", ""},
      {"firmware/io16.v2.zpk", "firmware"},
#ifdef _WIN32
      // Windows takes either separator, also mixed, and drive letters.
      {"C:\\Zentor\\firmware\\io16.zpk", "C:\\Zentor\\firmware"},
      {"C:/Zentor/firmware/io16.zpk", "C:/Zentor/firmware"},
      {"C:\\Zentor/firmware\\io16.zpk", "C:\\Zentor/firmware"},
      {"firmware\\io16.zpk", "firmware"},
      {"D:io16.zpk", "D:"},
#endif
  };
  for (const Case& c : cases) {
    const fs::path intermediate = IntermediateFilePath(c.zpk);
    EXPECT_EQ(intermediate, fs::path(c.folder) / "firmware.hex") << c.zpk;
    EXPECT_EQ(ImageFilePath(intermediate), fs::path(c.folder) / "firmware.bin") << c.zpk;
  }
}

TEST_F(FileTest, HexPayloadIsWrittenExactlyAndConverted) {
  const std::string payload = HexDataRecord(0x0004, Bytes{0xDE, 0xAD}) + "\r\n" + kEof + "\r\n";
  // Bytes after the payload are not part of it.
  const fs::path zpk =
      Write("io16.zpk",
            Zpk(Header(0x0400, 64, static_cast<uint32_t>(payload.size()), 2), payload + "TRAILER"));
  const fs::path hex = IntermediateFilePath(zpk);
  FirmwareHeader header;
  FirmwareFileError error = FirmwareFileError::kUnreadable;
  ASSERT_TRUE(UnpackFirmwareFile(zpk, hex, header, &error));
  EXPECT_EQ(error, FirmwareFileError::kNone);
  EXPECT_EQ(header.FormatWord, kFormatHex);
  EXPECT_EQ(header.StartOffset, 2u);
  EXPECT_EQ(Read(hex), Bytes(payload.begin(), payload.end()));
  ASSERT_TRUE(HexToBin(hex, ImageFilePath(hex)));
  EXPECT_EQ(Read(dir_ / "firmware.bin"), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xDE, 0xAD}));
}

TEST_F(FileTest, ImageFormatTouchesNoWorkingFile) {
  // A 0x0500 file is used whole; its payload length is not used.
  const fs::path zpk = Write("ai8.zpk", Zpk(Header(0x0500, 64, 0xFFFFFFFF), "binary"));
  const fs::path hex = WriteText("firmware.hex", "old");
  FirmwareHeader header;
  ASSERT_TRUE(UnpackFirmwareFile(zpk, hex, header));
  EXPECT_EQ(header.FormatWord, kFormatImage);
  EXPECT_EQ(Read(hex), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(dir_ / "firmware.bin"));
}

TEST_F(FileTest, EmptyPayloadGivesEmptyIntermediateAndImage) {
  const fs::path zpk = Write("empty.zpk", Header(0x0400, 64, 0));
  const fs::path hex = WriteText("firmware.hex", "old contents");
  const fs::path bin = WriteText("firmware.bin", "old image");
  FirmwareHeader header;
  ASSERT_TRUE(UnpackFirmwareFile(zpk, hex, header));
  EXPECT_EQ(fs::file_size(hex), 0u);
  ASSERT_TRUE(HexToBin(hex, bin));
  EXPECT_EQ(fs::file_size(bin), 0u);
}

TEST_F(FileTest, RefusedFilesLeaveTheIntermediateFileAlone) {
  const std::string payload = kEof + "\n";
  const auto len = static_cast<uint32_t>(payload.size());
  struct Case {
    const char* what;
    Bytes file;
    FirmwareFileError error;
  };
  const Case cases[] = {
      {"empty file", {}, FirmwareFileError::kTooShort},
      {"63 bytes", Bytes(63, 0), FirmwareFileError::kTooShort},
      {"header length 0x41", Zpk(Header(0x0400, 0x0041, len), payload + "x"),
       FirmwareFileError::kHeaderLength},
      {"format 0x0300", Zpk(Header(0x0300, 64, len), payload), FirmwareFileError::kUnknownFormat},
      {"format 0", Zpk(Header(0x0000, 64, len), payload), FirmwareFileError::kUnknownFormat},
      {"one byte short", Zpk(Header(0x0400, 64, len + 1), payload),
       FirmwareFileError::kPayloadTruncated},
      {"huge payload length", Zpk(Header(0x0400, 64, 0xFFFFFFFF), payload),
       FirmwareFileError::kPayloadTruncated},
  };
  for (const Case& k : cases) {
    const fs::path zpk = Write("bad.zpk", k.file);
    const fs::path hex = WriteText("firmware.hex", "previous");
    FirmwareHeader header;
    FirmwareFileError error = FirmwareFileError::kNone;
    EXPECT_FALSE(UnpackFirmwareFile(zpk, hex, header, &error)) << k.what;
    EXPECT_EQ(error, k.error) << k.what;
    EXPECT_EQ(Read(hex), (Bytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'})) << k.what;
  }
  FirmwareHeader header;
  FirmwareFileError error = FirmwareFileError::kNone;
  EXPECT_FALSE(UnpackFirmwareFile(dir_ / "missing.zpk", dir_ / "firmware.hex", header, &error));
  EXPECT_EQ(error, FirmwareFileError::kUnreadable);
  EXPECT_FALSE(UnpackFirmwareFile(dir_, dir_ / "firmware.hex", header));
}

TEST_F(FileTest, FailedConversionKeepsThePreviousImageFile) {
  const fs::path bin = WriteText("firmware.bin", "previous image");
  const fs::path hex = WriteText("firmware.hex", HexDataRecord(0x0000, Bytes{1}) + "\n" +
                                                     HexDataRecord(0xFFFF, Bytes{2}) + "\n");
  HexFault fault;
  EXPECT_FALSE(HexToBin(hex, bin, &fault));
  EXPECT_EQ(fault.error, HexError::kBeyondImage);
  EXPECT_EQ(fault.line, 2u);
  EXPECT_EQ(Read(bin).size(), 14u);
  EXPECT_FALSE(HexToBin(dir_ / "missing.hex", bin, &fault));
  EXPECT_EQ(fault.error, HexError::kUnreadable);
  // An image file that cannot be created fails the conversion.
  const fs::path good = WriteText("good.hex", kEof + "\n");
  EXPECT_FALSE(HexToBin(good, dir_ / "no-such-folder" / "firmware.bin", &fault));
  EXPECT_EQ(fault.error, HexError::kImageWrite);
}

}  // namespace
}  // namespace zentor
