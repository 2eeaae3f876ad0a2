// A .zpk file into the image a run writes: the two formats, and every refusal
// with its kind, line and the one-line reason a user reads.

#include "fwfile/firmware_image.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/hex_record.h"
#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using testing::HexDataRecord;
using testing::HexRecord;
using testing::MakeZpk;
using testing::ZpkHeader;

const std::string kEof = ":00000001FF\n";

Bytes Join(Bytes bytes, const std::string& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(DecodeFirmware, HexPayloadIsDecodedAndKeptAsStored) {
  const std::string payload = HexDataRecord(0x0004, Bytes{0xDE, 0xAD}) + "\r\n" + kEof;
  // Bytes after the payload are not part of it.
  const Bytes file = Join(MakeZpk(0x0400, " IO16\t", "V1.02", 2, payload), "TRAILER");
  const FirmwareResult<FirmwareImage> image = DecodeFirmware(file);
  ASSERT_TRUE(image.ok()) << FirmwareErrorText(image.error());
  EXPECT_EQ(image->bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xDE, 0xAD}));
  EXPECT_EQ(image->start_offset, 2u);
  EXPECT_EQ(image->ident_text, "IO16 V1.02");
  EXPECT_EQ(image->hex_text, Bytes(payload.begin(), payload.end()));
  EXPECT_EQ(image->header.format_word, kFormatHex);
}

TEST(DecodeFirmware, WrongChecksumsRefuseThePayloadUnlessLetByAndCounted) {
  // Lines 2 and 3 carry 0x00 instead of their checksums (0x2E and 0x82).
  const std::string payload = ":020000001234B8\n:020002005678" "00\n:02000400ABCD" "00\n" + kEof;
  const Bytes file = MakeZpk(0x0400, "IO16", "V1.02", 0, payload);
  const FirmwareResult<FirmwareImage> strict = DecodeFirmware(file);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().kind, FirmwareErrorKind::kHexChecksum);
  EXPECT_EQ(strict.error().line, 2u);
  EXPECT_EQ(strict.error().detail, 0x2Eu);
  EXPECT_TRUE(strict.error().only_checksums);

  const FirmwareResult<FirmwareImage> lenient = DecodeFirmware(file, {.ignore_checksums = true});
  ASSERT_TRUE(lenient.ok()) << FirmwareErrorText(lenient.error());
  EXPECT_EQ(lenient->bytes, (Bytes{0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}));
  EXPECT_EQ(lenient->ignored_checksums, 2u);
  const FirmwareResult<FirmwareImage> clean =
      DecodeFirmware(MakeZpk(0x0400, "IO16", "V1.02", 0, ":020000001234B8\n" + kEof),
                     {.ignore_checksums = true});
  ASSERT_TRUE(clean.ok());
  EXPECT_EQ(clean->ignored_checksums, 0u);
}

TEST(DecodeFirmware, ReadyImageIsTheWholeFileFromOffsetZero) {
  // The payload length and the start offset are not used for this format.
  Bytes file = ZpkHeader(0x0500, 64, 0xFFFFFFFF, 77, "AI8", "V1.10");
  file = Join(file, "binary");
  const FirmwareResult<FirmwareImage> image = DecodeFirmware(file);
  ASSERT_TRUE(image.ok()) << FirmwareErrorText(image.error());
  EXPECT_EQ(image->bytes, file);
  EXPECT_EQ(image->start_offset, 0u);
  EXPECT_EQ(image->ident_text, "AI8 V1.10");
  EXPECT_TRUE(image->hex_text.empty());
}

// The largest images a module takes: a ready image of 65,536 bytes ends at
// offset 0xFFFF, just below the closing write's address; a HEX image ends at
// 0xFFFE, and writing may begin at its last byte.
TEST(DecodeFirmware, ImagesUpToTheClosingAddressAreTaken) {
  Bytes ready = ZpkHeader(0x0500, 64, 0, 0, "BIG", "V1");
  ready.resize(0x10000, 0x5A);
  const FirmwareResult<FirmwareImage> image = DecodeFirmware(ready);
  ASSERT_TRUE(image.ok()) << FirmwareErrorText(image.error());
  EXPECT_EQ(image->bytes.size(), 0x10000u);

  const std::string last = HexDataRecord(0xFFFE, Bytes{0x42}) + "\n" + kEof;
  const FirmwareResult<FirmwareImage> hex =
      DecodeFirmware(MakeZpk(0x0400, "IO", "V1", 0xFFFE, last));
  ASSERT_TRUE(hex.ok()) << FirmwareErrorText(hex.error());
  EXPECT_EQ(hex->bytes.size(), 0xFFFFu);
  EXPECT_EQ(hex->start_offset, 0xFFFEu);
}

// Bad files: the kind, the HEX line and the text a user reads.
struct BadFile {
  const char* name;
  Bytes file;
  FirmwareErrorKind kind;
  size_t line;
  const char* text;
};

std::vector<BadFile> BadFiles() {
  const std::string eof = kEof;
  const auto hex = [](const std::string& payload) {
    return MakeZpk(0x0400, "IO", "V1", 0, payload);
  };
  const std::string data = HexDataRecord(0, Bytes{1, 2}) + "\n";
  return {
      {"empty",
       {},
       FirmwareErrorKind::kTooShort,
       0,
       "the file holds 0 bytes, fewer than its 64-byte header"},
      {"63_bytes", Bytes(63, 0), FirmwareErrorKind::kTooShort, 0,
       "the file holds 63 bytes, fewer than its 64-byte header"},
      {"header_length_0x41", Join(ZpkHeader(0x0400, 0x41, 0, 0, "IO", "V1"), "x" + eof),
       FirmwareErrorKind::kHeaderLength, 0, "header length 65, not 64"},
      {"format_0x0600", MakeZpk(0x0600, "IO", "V1", 0, eof), FirmwareErrorKind::kUnknownFormat, 0,
       "unknown format word 0x0600 (neither 0x0400 nor 0x0500)"},
      {"format_0", MakeZpk(0x0000, "IO", "V1", 0, eof), FirmwareErrorKind::kUnknownFormat, 0,
       "unknown format word 0x0000 (neither 0x0400 nor 0x0500)"},
      {"payload_one_byte_short",
       Join(ZpkHeader(0x0400, 64, static_cast<uint32_t>(eof.size() + 1), 0, "IO", "V1"), eof),
       FirmwareErrorKind::kPayloadTruncated, 0,
       "payload length 13 reaches past the end of the file of 76 bytes"},
      {"payload_length_near_4_gib", Join(ZpkHeader(0x0400, 64, 0xFFFFFFFF, 0, "IO", "V1"), eof),
       FirmwareErrorKind::kPayloadTruncated, 0,
       "payload length 4294967295 reaches past the end of the file of 76 bytes"},
      {"record_beyond_image", hex(data + data + HexDataRecord(0xFFF0, Bytes(16, 0)) + "\n" + eof),
       FirmwareErrorKind::kHexBeyondImage, 3, "HEX line 3: record reaches past address 0xFFFE"},
      {"extended_linear_base", hex(data + HexRecord(2, 0, 0x04, {0x00, 0x01}) + "\n" + eof),
       FirmwareErrorKind::kHexExtendedAddress, 2,
       "HEX line 2: extended address record with a base other than 0"},
      {"record_type_6", hex(HexRecord(1, 0, 0x06, {0x01}) + "\n"),
       FirmwareErrorKind::kHexUnsupportedRecord, 1,
       "HEX line 1: record of type 0x06 with data is not supported"},
      {"line_too_long", hex(data + data + data + data + std::string(1024, ' ') + "\n"),
       FirmwareErrorKind::kHexLineTooLong, 5, "HEX line 5: longer than 1023 characters"},
      // Images that would write nothing, or write over the closing address:
      // a run would send the closing write alone and report success, or
      // send blocks to 0x80010000 and beyond.
      {"empty_payload", ZpkHeader(0x0400, 64, 0, 0, "E", "V"), FirmwareErrorKind::kEmptyImage, 0,
       "firmware file holds no data"},
      {"text_packed_as_hex", hex("just some text\nno record in it\n"),
       FirmwareErrorKind::kHexNoStartCode, 1, "HEX line 1: no start code ':' at the beginning of the line (and 1 more fault: 'zentor-tool zpk check FILE' lists them)"},
      {"end_record_only", hex(eof), FirmwareErrorKind::kEmptyImage, 0,
       "firmware file holds no data"},
      {"start_offset_at_the_end", MakeZpk(0x0400, "IO", "V1", 2, data + eof),
       FirmwareErrorKind::kStartBeyondImage, 0,
       "start offset 2 lies at or past the end of the image of 2 bytes: nothing to write"},
      {"ready_image_of_65537_bytes",
       [] {
         Bytes file = ZpkHeader(0x0500, 64, 0, 0, "BIG", "V1");
         file.resize(0x10001, 0x5A);
         return file;
       }(),
       FirmwareErrorKind::kImageTooLarge, 0,
       "image of 65537 bytes is larger than a module's 65536"},
  };
}

class DecodeBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(DecodeBadFile, IsRefusedWithItsReason) {
  const BadFile& k = GetParam();
  const FirmwareResult<FirmwareImage> image = DecodeFirmware(k.file);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().kind, k.kind);
  EXPECT_EQ(image.error().line, k.line);
  EXPECT_EQ(FirmwareErrorText(image.error()), k.text);
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeBadFile, ::testing::ValuesIn(BadFiles()),
                         [](const ::testing::TestParamInfo<BadFile>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(LoadFirmwareFile, ReadsTheFileOnceAndDecodesIt) {
  testing::TempDir dir("fwfile_load");
  const Bytes file = MakeZpk(0x0400, "IO", "V1", 0, HexDataRecord(1, Bytes{7}) + "\n" + kEof);
  testing::WriteBytes(dir.File("io.zpk"), file);
  const FirmwareResult<FirmwareImage> image = LoadFirmwareFile(dir.File("io.zpk"));
  ASSERT_TRUE(image.ok()) << FirmwareErrorText(image.error());
  EXPECT_EQ(image->bytes, (Bytes{0xFF, 7}));
  // Nothing is written beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LoadFirmwareFile, FilesThatCannotBeReadSayWhy) {
  testing::TempDir dir("fwfile_load");
  const FirmwareResult<FirmwareImage> missing = LoadFirmwareFile(dir.File("missing.zpk"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, FirmwareErrorKind::kFileMissing);
  EXPECT_EQ(FirmwareErrorText(missing.error()), "the file does not exist");

  const FirmwareResult<FirmwareImage> folder = LoadFirmwareFile(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind, FirmwareErrorKind::kNotAFile);
  EXPECT_EQ(FirmwareErrorText(folder.error()), "not a regular file");
}

#ifndef _WIN32
// Root reads any file, so the load runs in a child as the unprivileged user
// "nobody" then. POSIX only: it needs fork and file modes.
TEST(LoadFirmwareFile, UnreadableFileCarriesTheSystemReason) {
  testing::TempDir dir("fwfile_load");
  testing::WriteBytes(dir.File("locked.zpk"), MakeZpk(0x0500, "IO", "V1", 0, "x"));
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir.File("locked.zpk"), fs::perms::none);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const FirmwareResult<FirmwareImage> image = LoadFirmwareFile(dir.File("locked.zpk"));
    const bool ok = !image.ok() && image.error().kind == FirmwareErrorKind::kFileUnreadable &&
                    FirmwareErrorText(image.error()) ==
                        "the file cannot be read: " + image.error().system.message() &&
                    image.error().system;
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

#ifdef ZENTOR_FIRMWARE_DIR
// The fingerprints of the committed samples, as sha256sum gives them for the
// file, and for the image objcopy makes of the HEX source (gaps 0xFF).
TEST(LoadFirmwareFile, CarriesTheFileAndImageSha256) {
  struct Case {
    const char* file;
    const char* file_sha256;
    const char* image_sha256;
  };
  const Case cases[] = {
      {"sample-io16.zpk", "38a1805e55ccaa90b0fb55e415f8a804e5ab5dba80816c02bbb465c1b3bc3ecc",
       "d45b30169a0db3375c3895b1137e792ea8e5e6b9b24c55350301fa74ad68ab14"},
      // A ready image: the file is the image.
      {"sample-ai8.zpk", "c4d219a58a607bbc778f32f4ded7874102ea61bf5e60a2cf6c15e6bc2c884b33",
       "c4d219a58a607bbc778f32f4ded7874102ea61bf5e60a2cf6c15e6bc2c884b33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = LoadFirmwareFile(fs::path(ZENTOR_FIRMWARE_DIR) / c.file);
    ASSERT_TRUE(image.ok()) << FirmwareErrorText(image.error());
    EXPECT_EQ(image->file_sha256, c.file_sha256);
    EXPECT_EQ(image->image_sha256, c.image_sha256);
  }
}
#endif

}  // namespace
}  // namespace zentor
