#pragma once

// Builds small .zpk files for the program's tests: a 64-byte header and an
// Intel HEX payload written from a known image, so the expected module memory
// does not come from the program's own conversion.

#include <cstdint>
#include <string>
#include <vector>

#include "fwfile/intel_hex_writer.h"
#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"

namespace zentor::testing {

inline std::vector<uint8_t> PatternImage(size_t size, uint8_t seed) {
  std::vector<uint8_t> image(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return image;
}

// A format 0x0400 file holding the image as Intel HEX, writing from offset 0.
inline std::vector<uint8_t> MakeZpk(const std::vector<uint8_t>& image, const std::string& name,
                                    const std::string& version) {
  return MakeZpk(0x0400, name, version, 0, ImageToIntelHex(image, "\n"));
}

}  // namespace zentor::testing
