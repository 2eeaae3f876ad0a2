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

std::string CharacterText(uint64_t character) {
  if (character >= 0x20 && character < 0x7F && character != '\\' && character != '\'') {
    return std::string("'") + static_cast<char>(character) + "'";
  }
  return Format("0x%02llX", character);
}

// What a refused HEX text holds besides its first fault.
std::string MoreFaultsText(const FirmwareError& error) {
  const std::string more = std::to_string(error.more_faults);
  if (error.only_checksums) {
    const std::string hint =
        "only checksums are wrong: zentor-tool --ignore-hex-checksums writes the file anyway)";
    return error.more_faults == 0 ? " (" + hint : " (and " + more + " more; " + hint;
  }
  if (error.more_faults == 0) return "";
  return " (and " + more + (error.more_faults == 1 ? " more fault" : " more faults") +
         ": 'zentor-tool zpk check FILE' lists them)";
}

std::string FaultText(const FirmwareError& error) {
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
    case FirmwareErrorKind::kHexNoStartCode:
      return HexLine(error, "no start code ':' at the beginning of the line");
    case FirmwareErrorKind::kHexNotHexadecimal:
      return HexLine(error, "character " + CharacterText(error.detail) +
                                Format(" at column %llu is not hexadecimal", error.value));
    case FirmwareErrorKind::kHexRecordShort:
      if (error.detail < 2) return HexLine(error, "record too short to hold its byte count");
      return HexLine(error, Format("record shorter than its byte count 0x%02llX", error.value) +
                                Format(" (%llu hex digits after the ':'", error.detail) +
                                Format(", %llu needed)", 10 + 2 * error.value));
    case FirmwareErrorKind::kHexRecordLong:
      return HexLine(error, Format("record longer than its byte count 0x%02llX", error.value) +
                                Format(" (%llu hex digits after the ':'", error.detail) +
                                Format(", %llu needed)", 10 + 2 * error.value));
    case FirmwareErrorKind::kHexChecksum:
      return HexLine(error, Format("checksum 0x%02llX is wrong", error.value) +
                                Format(", the record's bytes need 0x%02llX", error.detail));
  }
  return "unknown error";
}

}  // namespace

std::string FirmwareErrorText(const FirmwareError& error) {
  return FaultText(error) + MoreFaultsText(error);
}

}  // namespace zentor
