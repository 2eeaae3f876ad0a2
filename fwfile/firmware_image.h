#pragma once

// A .zpk firmware file turned into the image that is written into a module:
// decoded once, in memory, so that a run writes exactly what its own file
// holds.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fwfile/firmware_error.h"
#include "fwfile/zpk_file.h"

namespace zentor {

struct FirmwareImage {
  FirmwareHeader header;
  // The image: offset k is written to the module's image address plus k.
  std::vector<uint8_t> bytes;
  // Image offset of the first byte written: the header's start offset for a
  // HEX payload, 0 when the file is the image.
  uint32_t start_offset = 0;
  // The file identification text shown beside the module's.
  std::string ident_text;
  // Format 0x0400: the payload exactly as stored, the text "firmware.hex" is
  // written from; empty for format 0x0500.
  std::vector<uint8_t> hex_text;
};

// The image of a whole .zpk file. Format 0x0400: the payload (header length
// 64, payload length bytes) is Intel HEX text, decoded into the image.
// Format 0x0500: the whole file, header included, is the image.
FirmwareResult<FirmwareImage> DecodeFirmware(std::span<const uint8_t> file);

// Reads the file (once, whole) and decodes it.
FirmwareResult<FirmwareImage> LoadFirmwareFile(const std::filesystem::path& path);

}  // namespace zentor
