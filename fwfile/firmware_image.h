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
#include "fwfile/intel_hex.h"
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
  // Records whose wrong checksum was let by (HexDecodeOptions).
  size_t ignored_checksums = 0;
  // SHA-256 (Sha256Hex) of the whole .zpk file, as sha256sum gives it, and
  // of the image (bytes above: the working file firmware.bin holds it).
  std::string file_sha256;
  std::string image_sha256;
};

// A module takes image offsets 0 to 0xFFFF: image offset k goes to the
// module's address 0x80000000 + k, and 0x80010000 (offset 0x10000) is the
// closing write's address, which no image byte may reach.
inline constexpr uint64_t kModuleImageMaxSize = 0x10000;

// Whether an image of image_size bytes, written from start_offset on, can go
// into a module: it holds at least one byte to write and stays below the
// closing write's address. An error of kind kNone when it can; else
// kEmptyImage, kStartBeyondImage or kImageTooLarge. Every flash, and every
// tool that makes a .zpk file, refuses what this refuses.
FirmwareError CheckImageForModule(uint64_t image_size, uint64_t start_offset);

// The image of a whole .zpk file. Format 0x0400: the payload (header length
// 64, payload length bytes) is Intel HEX text, decoded into the image.
// Format 0x0500: the whole file, header included, is the image. An image that
// CheckImageForModule refuses is refused here, and so is a HEX payload with
// a fault (DecodeIntelHex).
FirmwareResult<FirmwareImage> DecodeFirmware(std::span<const uint8_t> file,
                                             HexDecodeOptions options = {});

// Reads the file (once, whole) and decodes it.
FirmwareResult<FirmwareImage> LoadFirmwareFile(const std::filesystem::path& path,
                                               HexDecodeOptions options = {});

}  // namespace zentor
