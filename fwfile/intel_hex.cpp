#include "fwfile/intel_hex.h"

#include <algorithm>
#include <array>
#include <optional>

namespace zentor {
namespace {

constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordExtSegment = 0x02;
constexpr uint8_t kRecordStartSegment = 0x03;
constexpr uint8_t kRecordExtLinear = 0x04;
constexpr uint8_t kRecordStartLinear = 0x05;
constexpr uint8_t kErasedByte = 0xFF;
constexpr size_t kMaxRecordBytes = 255;
constexpr uint8_t kStartCode = ':';
// The bytes of a record besides its data: count, address (2), type, checksum.
constexpr size_t kRecordFrameBytes = 5;

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

FirmwareError LineFault(FirmwareErrorKind kind, size_t line, uint64_t value = 0,
                        uint64_t detail = 0) {
  FirmwareError error;
  error.kind = kind;
  error.line = line;
  error.value = value;
  error.detail = detail;
  return error;
}

// One record read from a line whose characters are all right.
struct Record {
  unsigned count = 0;
  unsigned address = 0;
  unsigned type = 0;
  std::array<uint8_t, kMaxRecordBytes> data{};
};

// Reads the line (without its line end and trailing blanks, not empty) into
// record. A syntax fault of the line, or a wrong checksum, goes to fault;
// true when the record can be used, checksum aside.
bool ReadRecord(std::span<const uint8_t> line, size_t line_number, Record& record,
                std::optional<FirmwareError>& checksum_fault, FirmwareError& syntax_fault) {
  if (line.front() != kStartCode) {
    syntax_fault = LineFault(FirmwareErrorKind::kHexNoStartCode, line_number);
    return false;
  }
  for (size_t i = 1; i < line.size(); ++i) {
    if (HexDigit(line[i]) < 0) {
      // Column from 1, and the character itself.
      syntax_fault = LineFault(FirmwareErrorKind::kHexNotHexadecimal, line_number, i + 1, line[i]);
      return false;
    }
  }
  const size_t digits = line.size() - 1;
  const auto byte_at = [&line](size_t index) {
    return static_cast<uint8_t>(HexDigit(line[1 + 2 * index]) * 16 +
                                HexDigit(line[2 + 2 * index]));
  };
  if (digits < 2) {
    syntax_fault = LineFault(FirmwareErrorKind::kHexRecordShort, line_number, 0, digits);
    return false;
  }
  record.count = byte_at(0);
  const size_t wanted = 2 * (kRecordFrameBytes + record.count);
  if (digits != wanted) {
    syntax_fault = LineFault(digits < wanted ? FirmwareErrorKind::kHexRecordShort
                                             : FirmwareErrorKind::kHexRecordLong,
                             line_number, record.count, digits);
    return false;
  }
  record.address = static_cast<unsigned>(byte_at(1)) << 8 | byte_at(2);
  record.type = byte_at(3);
  unsigned sum = record.count + byte_at(1) + byte_at(2) + record.type;
  for (unsigned i = 0; i < record.count; ++i) {
    record.data[i] = byte_at(4 + i);
    sum += record.data[i];
  }
  const uint8_t stored = byte_at(4 + record.count);
  const auto needed = static_cast<uint8_t>(0x100 - (sum & 0xFF));
  if (stored != needed) {
    checksum_fault = LineFault(FirmwareErrorKind::kHexChecksum, line_number, stored, needed);
  }
  return true;
}

// What the record asks of the image a module cannot take; nothing when it
// can be written.
std::optional<FirmwareError> RecordFault(const Record& record, size_t line_number) {
  if (record.count == 0) return std::nullopt;
  switch (record.type) {
    case kRecordData:
      // The last address of the image is 0xFFFE; nothing may wrap to 0.
      if (record.address + record.count > kImageMaxSize) {
        return LineFault(FirmwareErrorKind::kHexBeyondImage, line_number);
      }
      return std::nullopt;
    case kRecordExtSegment:
    case kRecordExtLinear: {
      // A base of 0 keeps the data in the first 64 KiB; any other moves it out.
      const bool any_set = std::any_of(record.data.begin(), record.data.begin() + record.count,
                                       [](uint8_t byte) { return byte != 0; });
      if (any_set) return LineFault(FirmwareErrorKind::kHexExtendedAddress, line_number);
      return std::nullopt;
    }
    case kRecordStartSegment:
    case kRecordStartLinear:
      return std::nullopt;
    default:
      return LineFault(FirmwareErrorKind::kHexUnsupportedRecord, line_number, record.type);
  }
}

// Walks the text line by line: every fault to fault, every usable data
// record to data.
size_t ScanIntelHex(std::span<const uint8_t> text,
                    const std::function<void(const FirmwareError&)>& fault,
                    const std::function<void(const Record&)>& data) {
  size_t faults = 0;
  const auto report = [&](const FirmwareError& error) {
    ++faults;
    if (fault) fault(error);
  };
  Record record;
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
      report(LineFault(FirmwareErrorKind::kHexLineTooLong, line_number));
      continue;
    }
    while (!line.empty() && IsBlank(line.back())) line = line.first(line.size() - 1);
    if (line.empty()) continue;

    std::optional<FirmwareError> checksum_fault;
    FirmwareError syntax_fault;
    if (!ReadRecord(line, line_number, record, checksum_fault, syntax_fault)) {
      report(syntax_fault);
      continue;
    }
    if (checksum_fault) report(*checksum_fault);
    if (const std::optional<FirmwareError> refused = RecordFault(record, line_number)) {
      report(*refused);
      continue;
    }
    if (record.type == kRecordData && record.count > 0 && data) data(record);
  }
  return faults;
}

}  // namespace

size_t CheckIntelHex(std::span<const uint8_t> text,
                     const std::function<void(const FirmwareError&)>& fault) {
  return ScanIntelHex(text, fault, nullptr);
}

FirmwareResult<std::vector<uint8_t>> DecodeIntelHex(std::span<const uint8_t> text,
                                                    HexDecodeOptions options) {
  std::optional<FirmwareError> first;
  size_t faults = 0;
  bool only_checksums = true;
  std::vector<uint8_t> image(kImageMaxSize, kErasedByte);
  size_t length = 0;
  ScanIntelHex(
      text,
      [&](const FirmwareError& fault) {
        const bool checksum = fault.kind == FirmwareErrorKind::kHexChecksum;
        if (checksum && options.ignore_checksums) return;
        ++faults;
        only_checksums = only_checksums && checksum;
        if (!first) first = fault;
      },
      [&](const Record& record) {
        std::copy_n(record.data.begin(), record.count, image.begin() + record.address);
        length = std::max<size_t>(length, record.address + record.count);
      });
  if (first) {
    first->more_faults = faults - 1;
    first->only_checksums = only_checksums;
    return *first;
  }
  image.resize(length);
  return image;
}

}  // namespace zentor
