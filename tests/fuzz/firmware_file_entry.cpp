// .zpk files through the in-memory decoder and, written to a file, through
// the loader: both must agree, the image must follow the format's rules, and
// the working files must hold exactly the payload and the image.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fwfile/firmware_image.h"
#include "fwfile/intel_hex.h"
#include "fwfile/working_files.h"
#include "tests/fuzz/fuzz_entries.h"

namespace zentor::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, Input bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool IsHexKind(FirmwareErrorKind kind) {
  switch (kind) {
    case FirmwareErrorKind::kHexLineTooLong:
    case FirmwareErrorKind::kHexBeyondImage:
    case FirmwareErrorKind::kHexExtendedAddress:
    case FirmwareErrorKind::kHexUnsupportedRecord:
    case FirmwareErrorKind::kHexNoStartCode:
    case FirmwareErrorKind::kHexNotHexadecimal:
    case FirmwareErrorKind::kHexRecordShort:
    case FirmwareErrorKind::kHexRecordLong:
    case FirmwareErrorKind::kHexChecksum:
      return true;
    default:
      return false;
  }
}

void CheckRefusal(const FirmwareError& decoded, const FirmwareError& loaded) {
  FuzzCheck(decoded.kind != FirmwareErrorKind::kNone, "a refusal without a reason");
  FuzzCheck(
      decoded.kind == loaded.kind && decoded.line == loaded.line && decoded.value == loaded.value,
      "the loader and the decoder refuse differently");
  FuzzCheck(IsHexKind(decoded.kind) == (decoded.line != 0), "a HEX refusal without its line");
  FuzzCheck(!FirmwareErrorText(decoded).empty(), "a refusal without a text");
}

// The faults listed for a HEX payload are the ones that refuse it: none for
// a payload that decodes, the first and every later one for one refused;
// checksums let by decode exactly the payloads whose only faults they are.
void CheckHexFaults(Input input, const FirmwareResult<FirmwareImage>& decoded) {
  const std::optional<FirmwareHeader> header = ParseFirmwareHeader(input);
  if (!header || header->format_word != kFormatHex ||
      (!decoded.ok() && !IsHexKind(decoded.error().kind) &&
       decoded.error().kind != FirmwareErrorKind::kEmptyImage &&
       decoded.error().kind != FirmwareErrorKind::kStartBeyondImage &&
       decoded.error().kind != FirmwareErrorKind::kImageTooLarge)) {
    return;
  }
  const Input payload = input.subspan(header->header_length, header->payload_length);
  size_t checksums = 0;
  std::optional<FirmwareError> first;
  const size_t faults = CheckIntelHex(payload, [&](const FirmwareError& fault) {
    FuzzCheck(IsHexKind(fault.kind) && fault.line != 0, "a HEX fault without its line");
    FuzzCheck(!first || fault.line >= first->line, "HEX faults out of line order");
    if (!first) first = fault;
    if (fault.kind == FirmwareErrorKind::kHexChecksum) ++checksums;
  });
  if (decoded.ok() || !IsHexKind(decoded.error().kind)) {
    FuzzCheck(faults == 0, "a decoded HEX payload with faults");
  } else {
    FuzzCheck(first && first->kind == decoded.error().kind && first->line == decoded.error().line,
              "the first fault listed is not the refusal's");
    FuzzCheck(decoded.error().more_faults + 1 == faults, "the refusal miscounts the faults");
    FuzzCheck(decoded.error().only_checksums == (checksums == faults),
              "the refusal misjudges whether only checksums are wrong");
  }
  const FirmwareResult<FirmwareImage> lenient = DecodeFirmware(input, {.ignore_checksums = true});
  if (faults > 0 && checksums == faults) {
    FuzzCheck(lenient.ok() || !IsHexKind(lenient.error().kind),
              "checksums let by still refuse the payload");
    if (lenient.ok()) FuzzCheck(lenient->ignored_checksums == faults, "checksums let by miscounted");
  } else if (faults > checksums) {
    FuzzCheck(!lenient.ok(), "a fault other than a checksum let by");
  }
}

}  // namespace

void FuzzFirmwareFile(Input input) {
  const FirmwareResult<FirmwareImage> decoded = DecodeFirmware(input);

  const fs::path zpk = WorkFolder("fw") / "input.zpk";
  const fs::path hex = HexWorkingFilePath(zpk);
  const fs::path bin = ImageWorkingFilePath(zpk);
  std::error_code ec;
  fs::remove(hex, ec);
  fs::remove(bin, ec);
  WriteAll(zpk, input);
  const FirmwareResult<FirmwareImage> loaded = LoadFirmwareFile(zpk);
  FuzzCheck(decoded.ok() == loaded.ok(), "the loader and the decoder disagree");
  CheckHexFaults(input, decoded);
  if (!decoded.ok()) {
    CheckRefusal(decoded.error(), loaded.error());
    return;
  }

  const FirmwareImage& image = *decoded;
  FuzzCheck(loaded->bytes == image.bytes && loaded->start_offset == image.start_offset &&
                loaded->ident_text == image.ident_text && loaded->hex_text == image.hex_text,
            "the loaded image differs from the decoded one");
  FuzzCheck(image.ident_text == FirmwareIdentText(image.header), "wrong identification text");
  FuzzCheck(image.header.header_length == kFirmwareHeaderSize, "a header length other than 64");
  if (image.header.format_word == kFormatImage) {
    FuzzCheck(std::equal(image.bytes.begin(), image.bytes.end(), input.begin(), input.end()),
              "a ready image that is not the whole file");
    FuzzCheck(image.start_offset == 0 && image.hex_text.empty(), "a ready image with a payload");
  } else {
    FuzzCheck(image.header.format_word == kFormatHex, "an unknown format accepted");
    const Input payload = input.subspan(kFirmwareHeaderSize, image.header.payload_length);
    FuzzCheck(
        std::equal(image.hex_text.begin(), image.hex_text.end(), payload.begin(), payload.end()),
        "the HEX text is not the payload as stored");
    FuzzCheck(image.bytes.size() <= kImageMaxSize, "image beyond 65,535 bytes");
    FuzzCheck(image.start_offset == image.header.start_offset,
              "the start offset is not the header's");
  }

  const std::vector<WorkingFileReport> reports = WriteWorkingFiles(zpk, image);
  if (image.header.format_word == kFormatImage) {
    FuzzCheck(reports.empty() && !fs::exists(hex) && !fs::exists(bin),
              "a ready image wrote a working file");
    return;
  }
  FuzzCheck(reports.size() == 2 && reports[0].outcome == WorkingFileOutcome::kWritten &&
                reports[1].outcome == WorkingFileOutcome::kWritten,
            "a working file was not written");
  FuzzCheck(ReadAll(hex) == image.hex_text, "firmware.hex is not the payload");
  FuzzCheck(ReadAll(bin) == image.bytes, "firmware.bin is not the image");
}

}  // namespace zentor::fuzz
