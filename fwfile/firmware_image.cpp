#include "fwfile/firmware_image.h"

#include "base/file_io.h"
#include "base/sha256.h"
#include "fwfile/intel_hex.h"

namespace zentor {
namespace {

FirmwareError ReadError(FileReadError read, std::error_code system) {
  FirmwareError error;
  switch (read) {
    case FileReadError::kMissing:
      error.kind = FirmwareErrorKind::kFileMissing;
      break;
    case FileReadError::kNotRegular:
      error.kind = FirmwareErrorKind::kNotAFile;
      break;
    case FileReadError::kNone:
    case FileReadError::kTooLarge:
    case FileReadError::kUnreadable:
      error.kind = FirmwareErrorKind::kFileUnreadable;
      error.system = system;
      break;
  }
  return error;
}

}  // namespace

FirmwareError CheckImageForModule(uint64_t image_size, uint64_t start_offset) {
  FirmwareError error;
  error.image_size = image_size;
  if (image_size == 0) {
    error.kind = FirmwareErrorKind::kEmptyImage;
  } else if (image_size > kModuleImageMaxSize) {
    error.kind = FirmwareErrorKind::kImageTooLarge;
  } else if (start_offset >= image_size) {
    error.kind = FirmwareErrorKind::kStartBeyondImage;
    error.value = start_offset;
  }
  return error;
}

FirmwareResult<FirmwareImage> DecodeFirmware(std::span<const uint8_t> file,
                                             HexDecodeOptions options) {
  const std::optional<FirmwareHeader> header = ParseFirmwareHeader(file);
  if (!header) {
    FirmwareError error;
    error.kind = FirmwareErrorKind::kTooShort;
    error.file_size = file.size();
    return error;
  }
  if (FirmwareError error = CheckFirmwareHeader(*header, file.size());
      error.kind != FirmwareErrorKind::kNone) {
    return error;
  }

  FirmwareImage image;
  image.header = *header;
  image.ident_text = FirmwareIdentText(*header);
  if (header->format_word == kFormatImage) {
    if (FirmwareError error = CheckImageForModule(file.size(), 0);
        error.kind != FirmwareErrorKind::kNone) {
      return error;
    }
    image.bytes.assign(file.begin(), file.end());
    image.file_sha256 = Sha256Hex(file);
    image.image_sha256 = image.file_sha256;
    return image;
  }
  const std::span<const uint8_t> payload =
      file.subspan(header->header_length, header->payload_length);
  FirmwareResult<std::vector<uint8_t>> decoded = DecodeIntelHex(payload, options);
  if (!decoded.ok()) return decoded.error();
  if (options.ignore_checksums) {
    // Only checksums are left once the payload decoded with them let by.
    image.ignored_checksums = CheckIntelHex(payload, nullptr);
  }
  if (FirmwareError error = CheckImageForModule(decoded->size(), header->start_offset);
      error.kind != FirmwareErrorKind::kNone) {
    return error;
  }
  image.bytes = std::move(*decoded);
  image.start_offset = header->start_offset;
  image.hex_text.assign(payload.begin(), payload.end());
  image.file_sha256 = Sha256Hex(file);
  image.image_sha256 = Sha256Hex(image.bytes);
  return image;
}

FirmwareResult<FirmwareImage> LoadFirmwareFile(const std::filesystem::path& path,
                                               HexDecodeOptions options) {
  std::vector<uint8_t> file;
  std::error_code system;
  const FileReadError read = ReadWholeFile(path, file, UINT64_MAX, &system);
  if (read != FileReadError::kNone) return ReadError(read, system);
  return DecodeFirmware(file, options);
}

}  // namespace zentor
