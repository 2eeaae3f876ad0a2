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

FirmwareError CheckFirmwareHeader(const FirmwareHeader& header, uint64_t file_size) {
  if (file_size < kFirmwareHeaderSize) {
    return Error(FirmwareErrorKind::kTooShort, 0, file_size);
  }
  if (header.HeaderLength != kFirmwareHeaderSize) {
    return Error(FirmwareErrorKind::kHeaderLength, header.HeaderLength, file_size);
  }
  if (header.FormatWord != kFormatHex && header.FormatWord != kFormatImage) {
    return Error(FirmwareErrorKind::kUnknownFormat, header.FormatWord, file_size);
  }
  // An image file is used whole; only a HEX payload is cut out by its length.
  if (header.FormatWord == kFormatHex &&
      file_size < uint64_t{header.HeaderLength} + header.PayloadLength) {
    return Error(FirmwareErrorKind::kPayloadTruncated, header.PayloadLength, file_size);
  }
  return {};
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

}  // namespace zentor
