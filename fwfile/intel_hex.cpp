#include "fwfile/intel_hex.h"

#include <algorithm>
#include <array>

namespace zentor {
namespace {

constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordExtSegment = 0x02;
constexpr uint8_t kRecordStartSegment = 0x03;
constexpr uint8_t kRecordExtLinear = 0x04;
constexpr uint8_t kRecordStartLinear = 0x05;
constexpr uint8_t kErasedByte = 0xFF;
constexpr size_t kMaxRecordBytes = 255;

// Character positions of the fields in a HEX line.
constexpr size_t kPosCount = 1;
constexpr size_t kPosAddress = 3;
constexpr size_t kPosType = 7;
constexpr size_t kPosData = 9;

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The hexadecimal number in line[start, start + width); 0 when a character is
// missing or not a hexadecimal digit.
unsigned HexField(std::span<const uint8_t> line, size_t start, size_t width) {
  if (start + width > line.size()) return 0;
  unsigned value = 0;
  for (size_t i = 0; i < width; ++i) {
    const int digit = HexDigit(line[start + i]);
    if (digit < 0) return 0;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

FirmwareError LineError(FirmwareErrorKind kind, size_t line, uint64_t value = 0) {
  FirmwareError error;
  error.kind = kind;
  error.line = line;
  error.value = value;
  return error;
}

}  // namespace

FirmwareResult<std::vector<uint8_t>> DecodeIntelHex(std::span<const uint8_t> text) {
  std::vector<uint8_t> image(kImageMaxSize, kErasedByte);
  size_t length = 0;
  std::array<uint8_t, kMaxRecordBytes> data{};
  size_t line_number = 0;
  size_t at = 0;
  while (at < text.size()) {
    ++line_number;
    const auto newline =
        std::find(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), '\n');
    const size_t end = static_cast<size_t>(newline - text.begin());
    std::span<const uint8_t> line = text.subspan(at, end - at);
    at = newline == text.end() ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
    if (line.size() > kHexLineMaxChars) {
      return LineError(FirmwareErrorKind::kHexLineTooLong, line_number);
    }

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
      case kRecordData:
        // The last address of the image is 0xFFFE; nothing may wrap to 0.
        if (address + count > kImageMaxSize) {
          return LineError(FirmwareErrorKind::kHexBeyondImage, line_number);
        }
        std::copy_n(data.begin(), count, image.begin() + address);
        length = std::max<size_t>(length, address + count);
        break;
      case kRecordExtSegment:
      case kRecordExtLinear:
        // A base of 0 keeps the data in the first 64 KiB; any other moves it out.
        if (any_set) return LineError(FirmwareErrorKind::kHexExtendedAddress, line_number);
        break;
      case kRecordStartSegment:
      case kRecordStartLinear:
        break;
      default:
        return LineError(FirmwareErrorKind::kHexUnsupportedRecord, line_number, type);
    }
  }
  image.resize(length);
  return image;
}

}  // namespace zentor
