#include "fwfile/zpk_file.h"

#include <algorithm>

#include "base/byte_order.h"

namespace zentor {
namespace {

constexpr size_t kOffsetFormat = 0;
constexpr size_t kOffsetHeaderLength = 2;
constexpr size_t kOffsetName = 4;
constexpr size_t kOffsetVersion = 20;
constexpr size_t kOffsetPayloadLength = 44;
constexpr size_t kOffsetStartOffset = 52;

FirmwareError Error(FirmwareErrorKind kind, uint64_t value, uint64_t file_size) {
  FirmwareError error;
  error.kind = kind;
  error.value = value;
  error.file_size = file_size;
  return error;
}

}  // namespace

std::optional<FirmwareHeader> ParseFirmwareHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFirmwareHeaderSize) return std::nullopt;
  FirmwareHeader header;
  header.format_word = GetLe16(&bytes[kOffsetFormat]);
  header.header_length = GetLe16(&bytes[kOffsetHeaderLength]);
  for (size_t i = 0; i < kFirmwareNameSize; ++i) {
    header.name[i] = static_cast<char>(bytes[kOffsetName + i]);
  }
  for (size_t i = 0; i < kFirmwareVersionSize; ++i) {
    header.version[i] = static_cast<char>(bytes[kOffsetVersion + i]);
  }
  header.payload_length = GetLe32(&bytes[kOffsetPayloadLength]);
  header.start_offset = GetLe32(&bytes[kOffsetStartOffset]);
  return header;
}

std::array<uint8_t, kFirmwareHeaderSize> EncodeFirmwareHeader(const FirmwareHeader& header) {
  std::array<uint8_t, kFirmwareHeaderSize> bytes{};
  PutLe16(&bytes[kOffsetFormat], header.format_word);
  PutLe16(&bytes[kOffsetHeaderLength], header.header_length);
  for (size_t i = 0; i < kFirmwareNameSize; ++i) {
    bytes[kOffsetName + i] = static_cast<uint8_t>(header.name[i]);
  }
  for (size_t i = 0; i < kFirmwareVersionSize; ++i) {
    bytes[kOffsetVersion + i] = static_cast<uint8_t>(header.version[i]);
  }
  PutLe32(&bytes[kOffsetPayloadLength], header.payload_length);
  PutLe32(&bytes[kOffsetStartOffset], header.start_offset);
  return bytes;
}

FirmwareError CheckFirmwareHeader(const FirmwareHeader& header, uint64_t file_size) {
  if (file_size < kFirmwareHeaderSize) {
    return Error(FirmwareErrorKind::kTooShort, 0, file_size);
  }
  if (header.header_length != kFirmwareHeaderSize) {
    return Error(FirmwareErrorKind::kHeaderLength, header.header_length, file_size);
  }
  if (header.format_word != kFormatHex && header.format_word != kFormatImage) {
    return Error(FirmwareErrorKind::kUnknownFormat, header.format_word, file_size);
  }
  // An image file is used whole; only a HEX payload is cut out by its length.
  if (header.format_word == kFormatHex &&
      file_size < uint64_t{header.header_length} + header.payload_length) {
    return Error(FirmwareErrorKind::kPayloadTruncated, header.payload_length, file_size);
  }
  return {};
}

std::string FieldToText(const char* field, size_t width) {
  if (field == nullptr) return {};
  const char* end = std::find(field, field + width, '\0');
  return std::string(field, end);
}

std::string FirmwareIdentText(const FirmwareHeader& header) {
  std::string name = FieldToText(header.name.data(), header.name.size());
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto first = std::find_if_not(name.begin(), name.end(), blank);
  const auto last = std::find_if_not(name.rbegin(), name.rend(), blank).base();
  name = first < last ? std::string(first, last) : std::string();
  return name + " " + FieldToText(header.version.data(), header.version.size());
}

}  // namespace zentor
