// Writes a deterministic Intel HEX file of a given image size for the
// benchmark sample: 16-byte data records from address 0 and an end record.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/tool_args.h"

namespace {

constexpr uint64_t kMaxImage = 0xFFFF;
constexpr unsigned kRecordBytes = 16;

}  // namespace

int main(int argc, char** argv) {
  using namespace zentor::tool;
  if (argc != 3) {
    std::fprintf(stderr, "Usage: zentor-sample-hex OUTPUT SIZE (SIZE at most 65535)\n");
    return kExitUsage;
  }
  const auto size = ParseNumber(argv[2], kMaxImage);
  if (!size) {
    std::fprintf(stderr, "zentor-sample-hex: SIZE must be a number up to 65535\n");
    return kExitUsage;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  uint32_t state = 0x2545F491u;  // xorshift: the same bytes on every run
  char piece[16];
  for (uint64_t address = 0; address < *size; address += kRecordBytes) {
    const auto count = static_cast<unsigned>(std::min<uint64_t>(kRecordBytes, *size - address));
    std::snprintf(piece, sizeof piece, ":%02X%04X00", count, static_cast<unsigned>(address));
    std::string line = piece;
    unsigned sum = count + static_cast<unsigned>((address >> 8) & 0xFF) +
                   static_cast<unsigned>(address & 0xFF);
    for (unsigned i = 0; i < count; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const unsigned byte = state & 0xFF;
      std::snprintf(piece, sizeof piece, "%02X", byte);
      line += piece;
      sum += byte;
    }
    std::snprintf(piece, sizeof piece, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << line << piece;
  }
  out << ":00000001FF\r\n";
  out.close();
  if (out.fail()) {
    std::fprintf(stderr, "zentor-sample-hex: cannot write %s\n", argv[1]);
    return kExitFile;
  }
  return kExitOk;
}
