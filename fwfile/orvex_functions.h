#pragma once

// The .zpk firmware file (a 64-byte little-endian header and a payload) and
// the conversion of its Intel HEX payload into the flat image that is written
// into a module. No state is kept between calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentor {

inline constexpr size_t kFirmwareHeaderSize = 64;
inline constexpr uint16_t kFormatHex = 0x0400;    // payload is Intel HEX text
inline constexpr uint16_t kFormatImage = 0x0500;  // the whole file is the image
inline constexpr size_t kFirmwareNameSize = 16;
inline constexpr size_t kFirmwareVersionSize = 6;

// Image addresses 0x0000 to 0xFFFE: 65,535 bytes.
inline constexpr size_t kImageMaxSize = 0xFFFF;
// Characters of one HEX line, without its line end.
inline constexpr size_t kHexLineMaxChars = 1023;

inline constexpr const char* kIntermediateFileName = "firmware.hex";
inline constexpr const char* kImageFileExtension = ".bin";

// The header fields the tool uses; the bytes in between are not read and are
// written as zero.
struct FirmwareHeader {
  uint16_t FormatWord = 0;                           // offset 0
  uint16_t HeaderLength = 0;                         // offset 2, must be 64
  std::array<char, kFirmwareNameSize> Name{};        // offset 4
  std::array<char, kFirmwareVersionSize> Version{};  // offset 20
  uint32_t PayloadLength = 0;                        // offset 44
  uint32_t StartOffset = 0;                          // offset 52 (format 0x0400)
};

// Reads the header fields from the first 64 bytes; nothing when fewer.
std::optional<FirmwareHeader> ParseFirmwareHeader(std::span<const uint8_t> bytes);
// The 64 header bytes for the fields, zero elsewhere.
std::array<uint8_t, kFirmwareHeaderSize> EncodeFirmwareHeader(const FirmwareHeader& header);

// Why a .zpk file is not accepted.
enum class FirmwareFileError {
  kNone,
  kUnreadable,         // missing, or cannot be read
  kTooShort,           // fewer than 64 bytes
  kHeaderLength,       // header length field other than 64
  kUnknownFormat,      // format word neither 0x0400 nor 0x0500
  kPayloadTruncated,   // format 0x0400: fewer than 64 + payload length bytes
  kIntermediateWrite,  // the intermediate file could not be written
};
const char* FirmwareFileErrorText(FirmwareFileError error);

// Checks a header read from a file of file_size bytes.
FirmwareFileError CheckFirmwareHeader(const FirmwareHeader& header, uint64_t file_size);

// Reads the .zpk file; for format 0x0400 writes its payload, exactly as
// stored, to the intermediate file (created anew); for 0x0500 writes nothing.
// header receives the header whenever the file holds 64 bytes, also when the
// file is refused. error, when given, says why the result is false.
bool UnpackFirmwareFile(const std::filesystem::path& zpk_path,
                        const std::filesystem::path& intermediate_path, FirmwareHeader& header,
                        FirmwareFileError* error = nullptr);

// Why a HEX text does not convert.
enum class HexError {
  kNone,
  kUnreadable,         // the input cannot be read
  kLineTooLong,        // a line longer than 1,023 characters
  kBeyondImage,        // a data record reaching past address 0xFFFE
  kExtendedAddress,    // an extended address record (02, 04) with a value other than 0
  kUnsupportedRecord,  // another record type with data
  kImageWrite,         // the image file could not be written
};
const char* HexErrorText(HexError error);

struct HexFault {
  HexError error = HexError::kNone;
  size_t line = 0;  // 1-based line of the offending record, 0 when none
};

// Converts Intel HEX text into the image: a 65,535-byte buffer preset to
// 0xFF, cut after the highest address written. Checksums are not verified;
// a field that is not hexadecimal counts as 0, records with byte count 0 and
// start address records are skipped.
bool HexToImage(std::istream& hex, std::vector<uint8_t>& image, HexFault* fault = nullptr);

// Converts the intermediate Intel HEX file into the image file (created anew
// only when the conversion succeeded).
bool HexToBin(const std::filesystem::path& hex_path, const std::filesystem::path& bin_path,
              HexFault* fault = nullptr);

// The field's characters up to the first zero byte, at most width of them.
std::string FieldToText(const char* field, size_t width);

// The file identification text: the name with leading and trailing
// characters of code 0x20 and below removed, one blank, the version.
std::string FirmwareIdentText(const FirmwareHeader& header);

// "firmware.hex" in the folder of the .zpk file.
std::filesystem::path IntermediateFilePath(const std::filesystem::path& zpk_path);
// The intermediate file's name with the extension ".bin".
std::filesystem::path ImageFilePath(const std::filesystem::path& intermediate_path);

}  // namespace zentor
