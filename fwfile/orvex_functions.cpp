#include "fwfile/orvex_functions.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <system_error>

#include "base/byte_order.h"
#include "base/file_io.h"

namespace zentor {
namespace {

constexpr size_t kOffsetFormat = 0;
constexpr size_t kOffsetHeaderLength = 2;
constexpr size_t kOffsetName = 4;
constexpr size_t kOffsetVersion = 20;
constexpr size_t kOffsetPayloadLength = 44;
constexpr size_t kOffsetStartOffset = 52;

constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordExtSegment = 0x02;
constexpr uint8_t kRecordStartSegment = 0x03;
constexpr uint8_t kRecordExtLinear = 0x04;
constexpr uint8_t kRecordStartLinear = 0x05;

// Character positions of the fields in a HEX line.
constexpr size_t kPosCount = 1;
constexpr size_t kPosAddress = 3;
constexpr size_t kPosType = 7;
constexpr size_t kPosData = 9;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The hexadecimal number in line[start, start + width); 0 when a character is
// missing or not a hexadecimal digit.
unsigned HexField(std::span<const char> line, size_t start, size_t width) {
  if (start + width > line.size()) return 0;
  unsigned value = 0;
  for (size_t i = 0; i < width; ++i) {
    const int digit = HexDigit(line[start + i]);
    if (digit < 0) return 0;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// Reads one line into buffer without its line end ("\n" or "\r\n"). Returns
// false at the end of the input when no character was left. too_long is set
// when the line holds more than kHexLineMaxChars characters; the rest of such
// a line is consumed, not kept.
bool ReadLine(std::istream& in, std::array<char, kHexLineMaxChars + 2>& buffer, size_t& count,
              bool& too_long) {
  count = 0;
  too_long = false;
  bool any = false;
  char c = 0;
  while (in.get(c)) {
    any = true;
    if (c == '\n') break;
    if (count < buffer.size()) {
      buffer[count++] = c;
    } else {
      too_long = true;
    }
  }
  if (!too_long && count > 0 && buffer[count - 1] == '\r') --count;
  if (count > kHexLineMaxChars) too_long = true;
  return any;
}

bool Fail(HexFault* fault, HexError error, size_t line) {
  if (fault != nullptr) *fault = HexFault{error, line};
  return false;
}

bool FailFile(FirmwareFileError* out, FirmwareFileError error) {
  if (out != nullptr) *out = error;
  return false;
}

bool WriteWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace

std::optional<FirmwareHeader> ParseFirmwareHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFirmwareHeaderSize) return std::nullopt;
  FirmwareHeader header;
  header.FormatWord = GetLe16(&bytes[kOffsetFormat]);
  header.HeaderLength = GetLe16(&bytes[kOffsetHeaderLength]);
  for (size_t i = 0; i < kFirmwareNameSize; ++i) {
    header.Name[i] = static_cast<char>(bytes[kOffsetName + i]);
  }
  for (size_t i = 0; i < kFirmwareVersionSize; ++i) {
    header.Version[i] = static_cast<char>(bytes[kOffsetVersion + i]);
  }
  header.PayloadLength = GetLe32(&bytes[kOffsetPayloadLength]);
  header.StartOffset = GetLe32(&bytes[kOffsetStartOffset]);
  return header;
}

std::array<uint8_t, kFirmwareHeaderSize> EncodeFirmwareHeader(const FirmwareHeader& header) {
  std::array<uint8_t, kFirmwareHeaderSize> bytes{};
  PutLe16(&bytes[kOffsetFormat], header.FormatWord);
  PutLe16(&bytes[kOffsetHeaderLength], header.HeaderLength);
  for (size_t i = 0; i < kFirmwareNameSize; ++i) {
    bytes[kOffsetName + i] = static_cast<uint8_t>(header.Name[i]);
  }
  for (size_t i = 0; i < kFirmwareVersionSize; ++i) {
    bytes[kOffsetVersion + i] = static_cast<uint8_t>(header.Version[i]);
  }
  PutLe32(&bytes[kOffsetPayloadLength], header.PayloadLength);
  PutLe32(&bytes[kOffsetStartOffset], header.StartOffset);
  return bytes;
}

const char* FirmwareFileErrorText(FirmwareFileError error) {
  switch (error) {
    case FirmwareFileError::kNone:
      return "no error";
    case FirmwareFileError::kUnreadable:
      return "the file is missing or cannot be read";
    case FirmwareFileError::kTooShort:
      return "the file is shorter than its 64-byte header";
    case FirmwareFileError::kHeaderLength:
      return "the header length is not 64";
    case FirmwareFileError::kUnknownFormat:
      return "the format word is neither 0x0400 nor 0x0500";
    case FirmwareFileError::kPayloadTruncated:
      return "the file is shorter than its header and payload length";
    case FirmwareFileError::kIntermediateWrite:
      return "the intermediate file cannot be written";
  }
  return "unknown error";
}

FirmwareFileError CheckFirmwareHeader(const FirmwareHeader& header, uint64_t file_size) {
  if (file_size < kFirmwareHeaderSize) return FirmwareFileError::kTooShort;
  if (header.HeaderLength != kFirmwareHeaderSize) return FirmwareFileError::kHeaderLength;
  if (header.FormatWord != kFormatHex && header.FormatWord != kFormatImage) {
    return FirmwareFileError::kUnknownFormat;
  }
  // An image file is used whole; only a HEX payload is cut out by its length.
  if (header.FormatWord == kFormatHex &&
      file_size < uint64_t{header.HeaderLength} + header.PayloadLength) {
    return FirmwareFileError::kPayloadTruncated;
  }
  return FirmwareFileError::kNone;
}

bool UnpackFirmwareFile(const std::filesystem::path& zpk_path,
                        const std::filesystem::path& intermediate_path, FirmwareHeader& header,
                        FirmwareFileError* error) {
  if (error != nullptr) *error = FirmwareFileError::kNone;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(zpk_path, ec)) {
    return FailFile(error, FirmwareFileError::kUnreadable);
  }
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(zpk_path, bytes) != FileReadError::kNone) return FailFile(error, FirmwareFileError::kUnreadable);
  const std::optional<FirmwareHeader> parsed = ParseFirmwareHeader(bytes);
  if (!parsed) return FailFile(error, FirmwareFileError::kTooShort);
  header = *parsed;
  const FirmwareFileError check = CheckFirmwareHeader(header, bytes.size());
  if (check != FirmwareFileError::kNone) return FailFile(error, check);
  if (header.FormatWord == kFormatImage) return true;
  const std::span<const uint8_t> payload(bytes.data() + header.HeaderLength, header.PayloadLength);
  if (!WriteWholeFile(intermediate_path, payload)) {
    return FailFile(error, FirmwareFileError::kIntermediateWrite);
  }
  return true;
}

const char* HexErrorText(HexError error) {
  switch (error) {
    case HexError::kNone:
      return "no error";
    case HexError::kUnreadable:
      return "the HEX file is missing or cannot be read";
    case HexError::kLineTooLong:
      return "a line is longer than 1023 characters";
    case HexError::kBeyondImage:
      return "a data record reaches past address 0xFFFE";
    case HexError::kExtendedAddress:
      return "an extended address record moves the data beyond 64 KiB";
    case HexError::kUnsupportedRecord:
      return "a record of an unsupported type carries data";
    case HexError::kImageWrite:
      return "the image file cannot be written";
  }
  return "unknown error";
}

bool HexToImage(std::istream& hex, std::vector<uint8_t>& image, HexFault* fault) {
  if (fault != nullptr) *fault = HexFault{};
  std::vector<uint8_t> buffer(kImageMaxSize, 0xFF);
  size_t length = 0;
  std::array<char, kHexLineMaxChars + 2> line_buffer{};
  std::array<uint8_t, 255> data{};
  size_t line_number = 0;
  size_t count_chars = 0;
  bool too_long = false;
  while (ReadLine(hex, line_buffer, count_chars, too_long)) {
    ++line_number;
    if (too_long) return Fail(fault, HexError::kLineTooLong, line_number);
    const std::span<const char> line(line_buffer.data(), count_chars);
    const unsigned count = HexField(line, kPosCount, 2);
    // Covers the end-of-file record, empty lines and a count that is no number.
    if (count == 0) continue;
    const unsigned address = HexField(line, kPosAddress, 4);
    const unsigned type = HexField(line, kPosType, 2);
    bool any_set = false;
    for (unsigned i = 0; i < count; ++i) {
      data[i] = static_cast<uint8_t>(HexField(line, kPosData + 2 * i, 2));
      any_set = any_set || data[i] != 0;
    }
    switch (type) {
      case kRecordData: {
        // The last address of the image is 0xFFFE; nothing may wrap to 0.
        if (address + count > kImageMaxSize) {
          return Fail(fault, HexError::kBeyondImage, line_number);
        }
        std::copy_n(data.begin(), count, buffer.begin() + address);
        length = std::max<size_t>(length, address + count);
        break;
      }
      case kRecordExtSegment:
      case kRecordExtLinear:
        // A base of 0 keeps the data in the first 64 KiB; any other moves it out.
        if (any_set) return Fail(fault, HexError::kExtendedAddress, line_number);
        break;
      case kRecordStartSegment:
      case kRecordStartLinear:
        break;
      default:
        return Fail(fault, HexError::kUnsupportedRecord, line_number);
    }
  }
  if (hex.bad()) return Fail(fault, HexError::kUnreadable, line_number);
  buffer.resize(length);
  image = std::move(buffer);
  return true;
}

bool HexToBin(const std::filesystem::path& hex_path, const std::filesystem::path& bin_path,
              HexFault* fault) {
  if (fault != nullptr) *fault = HexFault{};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(hex_path, ec)) {
    return Fail(fault, HexError::kUnreadable, 0);
  }
  std::ifstream in(hex_path, std::ios::binary);
  if (!in) return Fail(fault, HexError::kUnreadable, 0);
  std::vector<uint8_t> image;
  if (!HexToImage(in, image, fault)) return false;
  in.close();
  if (!WriteWholeFile(bin_path, image)) return Fail(fault, HexError::kImageWrite, 0);
  return true;
}

std::string FieldToText(const char* field, size_t width) {
  if (field == nullptr) return {};
  const char* end = std::find(field, field + width, '\0');
  return std::string(field, end);
}

std::string FirmwareIdentText(const FirmwareHeader& header) {
  std::string name = FieldToText(header.Name.data(), header.Name.size());
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto first = std::find_if_not(name.begin(), name.end(), blank);
  const auto last = std::find_if_not(name.rbegin(), name.rend(), blank).base();
  name = first < last ? std::string(first, last) : std::string();
  return name + " " + FieldToText(header.Version.data(), header.Version.size());
}

std::filesystem::path IntermediateFilePath(const std::filesystem::path& zpk_path) {
  return zpk_path.parent_path() / kIntermediateFileName;
}

std::filesystem::path ImageFilePath(const std::filesystem::path& intermediate_path) {
  std::filesystem::path image = intermediate_path;
  image.replace_extension(kImageFileExtension);
  return image;
}

}  // namespace zentor
