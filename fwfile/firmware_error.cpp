#include "fwfile/firmware_error.h"

#include <cstdio>

namespace zentor {
namespace {

std::string Format(const char* format, unsigned long long value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string HexLine(const FirmwareError& error, const std::string& what) {
  return "HEX line " + std::to_string(error.line) + ": " + what;
}

}  // namespace

std::string FirmwareErrorText(const FirmwareError& error) {
  switch (error.kind) {
    case FirmwareErrorKind::kNone:
      return "no error";
    case FirmwareErrorKind::kFileMissing:
      return "the file does not exist";
    case FirmwareErrorKind::kNotAFile:
      return "not a regular file";
    case FirmwareErrorKind::kFileUnreadable:
      return error.system ? "the file cannot be read: " + error.system.message()
                          : std::string("the file cannot be read");
    case FirmwareErrorKind::kTooShort:
      return Format("the file holds %llu bytes, fewer than its 64-byte header", error.file_size);
    case FirmwareErrorKind::kHeaderLength:
      return Format("header length %llu, not 64", error.value);
    case FirmwareErrorKind::kUnknownFormat:
      return Format("unknown format word 0x%04llX (neither 0x0400 nor 0x0500)", error.value);
    case FirmwareErrorKind::kPayloadTruncated:
      return Format("payload length %llu", error.value) +
             Format(" reaches past the end of the file of %llu bytes", error.file_size);
    case FirmwareErrorKind::kHexLineTooLong:
      return HexLine(error, "longer than 1023 characters");
    case FirmwareErrorKind::kHexBeyondImage:
      return HexLine(error, "record reaches past address 0xFFFE");
    case FirmwareErrorKind::kHexExtendedAddress:
      return HexLine(error, "extended address record with a base other than 0");
    case FirmwareErrorKind::kHexUnsupportedRecord:
      return HexLine(error,
                     Format("record of type 0x%02llX with data is not supported", error.value));
    case FirmwareErrorKind::kEmptyImage:
      return "firmware file holds no data";
    case FirmwareErrorKind::kStartBeyondImage:
      return Format("start offset %llu", error.value) +
             Format(" lies at or past the end of the image of %llu bytes: nothing to write",
                    error.image_size);
    case FirmwareErrorKind::kImageTooLarge:
      return Format("image of %llu bytes is larger than a module's 65536", error.image_size);
  }
  return "unknown error";
}

}  // namespace zentor
