#pragma once

// Why a firmware file gives no image. Each kind names one reason and the
// error carries the numbers a user needs to see what is wrong in one line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/result.h"

namespace zentor {

enum class FirmwareErrorKind {
  kNone,
  kFileMissing,           // nothing at the path
  kNotAFile,              // a folder, a pipe, a device
  kFileUnreadable,        // could not be opened or read; system holds the reason when known
  kTooShort,              // fewer bytes (file_size) than the 64-byte header
  kHeaderLength,          // header length field (value) other than 64
  kUnknownFormat,         // format word (value) neither 0x0400 nor 0x0500
  kPayloadTruncated,      // 0x0400: payload length (value) reaches past the end (file_size)
  kHexLineTooLong,        // HEX line (line) of more than 1,023 characters
  kHexBeyondImage,        // HEX data record (line) reaching past address 0xFFFE
  kHexExtendedAddress,    // HEX extended address record (line) with a base other than 0
  kHexUnsupportedRecord,  // HEX record (line) of another type (value) that carries data
  kHexNoStartCode,        // HEX line (line) that is not blank and does not begin with ':'
  kHexNotHexadecimal,     // HEX record (line) with a character (detail) at a column (value)
                          // that is not a hexadecimal digit
  kHexRecordShort,        // HEX record (line) with fewer digits (detail) than its byte count
                          // (value) asks for
  kHexRecordLong,         // HEX record (line) with more digits (detail) than its byte count
                          // (value) asks for
  kHexChecksum,           // HEX record (line) whose checksum (value) is not the one its bytes
                          // need (detail)
  kEmptyImage,            // the image holds no byte (a HEX payload without a data record)
  kStartBeyondImage,      // start offset (value) at or past the end of the image (image_size)
  kImageTooLarge,         // image of image_size bytes reaches the closing write's address
};

struct FirmwareError {
  FirmwareErrorKind kind = FirmwareErrorKind::kNone;
  size_t line = 0;         // 1-based line of the HEX kinds, 0 otherwise
  uint64_t value = 0;      // the refused field, see the kinds
  uint64_t file_size = 0;  // bytes in the file, see the kinds
  uint64_t image_size = 0;  // bytes in the image, see the kinds
  uint64_t detail = 0;     // a second number of the refused field, see the kinds
  // A refused HEX text: the faults after this first one, and whether every
  // fault of the text is a checksum (one that --ignore-hex-checksums lets by).
  size_t more_faults = 0;
  bool only_checksums = false;
  std::error_code system;  // the system's reason of a read failure
};

// A one-line reason for a user, e.g. "HEX line 17: record reaches past
// address 0xFFFE"; for a refused HEX text also what the faults after the
// first are.
std::string FirmwareErrorText(const FirmwareError& error);

// A decoded value, or the error that says why there is none.
template <typename Value>
using FirmwareResult = Result<Value, FirmwareError>;

}  // namespace zentor
