// Writes a deterministic Intel HEX file of a given image size for the
// benchmark sample: 16-byte data records from address 0 and an end record.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fwfile/intel_hex_writer.h"
#include "base/number_text.h"
#include "base/exit_codes.h"

namespace {

constexpr uint64_t kMaxImage = 0xFFFF;

// Bytes from a xorshift generator with a fixed seed: the same on every run.
std::vector<uint8_t> SampleImage(size_t size) {
  std::vector<uint8_t> image(size);
  uint32_t state = 0x2545F491u;
  for (uint8_t& byte : image) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state & 0xFF);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  namespace exit_code = zentor::exit_code;
  if (argc != 3) {
    std::fprintf(stderr, "Usage: zentor-sample-hex OUTPUT SIZE (SIZE at most 65535)\n");
    return exit_code::kUsage;
  }
  const auto size = zentor::ParseUnsigned(argv[2], kMaxImage);
  if (!size) {
    std::fprintf(stderr, "zentor-sample-hex: SIZE must be a number up to 65535\n");
    return exit_code::kUsage;
  }
  const std::string text = zentor::ImageToIntelHex(SampleImage(static_cast<size_t>(*size)), "\r\n");
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (out.fail()) {
    std::fprintf(stderr, "zentor-sample-hex: cannot write %s\n", argv[1]);
    return exit_code::kNotWritten;
  }
  return exit_code::kSuccess;
}
