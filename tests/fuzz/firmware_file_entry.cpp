// .zpk files through UnpackFirmwareFile and their payload through HexToBin,
// and the same payload through the in-memory HexToImage: both ways must agree.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "fwfile/orvex_functions.h"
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

}  // namespace

void FuzzFirmwareFile(Input input) {
  const fs::path zpk = WorkFolder("fw") / "input.zpk";
  const fs::path hex = IntermediateFilePath(zpk);
  const fs::path bin = ImageFilePath(hex);
  std::error_code ec;
  fs::remove(hex, ec);
  fs::remove(bin, ec);
  WriteAll(zpk, input);

  FirmwareHeader header;
  FirmwareFileError error = FirmwareFileError::kNone;
  const bool unpacked = UnpackFirmwareFile(zpk, hex, header, &error);
  FuzzCheck(unpacked == (error == FirmwareFileError::kNone), "result and error disagree");
  (void)FirmwareIdentText(header);
  if (!unpacked) {
    FuzzCheck(!fs::exists(hex), "a refused file left an intermediate file");
    return;
  }
  if (header.FormatWord == kFormatImage) {
    FuzzCheck(!fs::exists(hex), "an image file wrote an intermediate file");
    return;
  }
  // The intermediate file holds the payload exactly as stored.
  const std::vector<uint8_t> payload = ReadAll(hex);
  FuzzCheck(header.HeaderLength == kFirmwareHeaderSize &&
                input.size() >= kFirmwareHeaderSize + size_t{header.PayloadLength} &&
                payload.size() == header.PayloadLength &&
                std::equal(payload.begin(), payload.end(), input.begin() + kFirmwareHeaderSize),
            "the intermediate file is not the payload");

  HexFault file_fault;
  const bool converted = HexToBin(hex, bin, &file_fault);
  std::istringstream text(std::string(payload.begin(), payload.end()));
  std::vector<uint8_t> image;
  HexFault memory_fault;
  const bool in_memory = HexToImage(text, image, &memory_fault);
  FuzzCheck(converted == in_memory && file_fault.error == memory_fault.error &&
                file_fault.line == memory_fault.line,
            "HexToBin and HexToImage disagree");
  if (!converted) {
    FuzzCheck(!fs::exists(bin), "a refused conversion wrote an image file");
    return;
  }
  FuzzCheck(image.size() <= kImageMaxSize, "image beyond 65,535 bytes");
  FuzzCheck(ReadAll(bin) == image, "the image file differs from the image");
}

}  // namespace zentor::fuzz
