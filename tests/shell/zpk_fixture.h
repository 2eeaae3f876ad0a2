#pragma once

// Builds small .zpk files for the program's tests: a 64-byte header and an
// Intel HEX payload written from a known image, so the expected module memory
// does not come from the program's own conversion.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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

inline std::string IntelHex(const std::vector<uint8_t>& image) {
  std::string text;
  char piece[16];
  for (size_t at = 0; at < image.size(); at += 16) {
    const size_t count = std::min<size_t>(16, image.size() - at);
    uint8_t sum = static_cast<uint8_t>(count + (at >> 8) + (at & 0xFF));
    std::snprintf(piece, sizeof piece, ":%02X%04X00", static_cast<unsigned>(count),
                  static_cast<unsigned>(at));
    text += piece;
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(piece, sizeof piece, "%02X", image[at + i]);
      text += piece;
      sum = static_cast<uint8_t>(sum + image[at + i]);
    }
    std::snprintf(piece, sizeof piece, "%02X\n", static_cast<uint8_t>(0x100 - sum) & 0xFF);
    text += piece;
  }
  text += ":00000001FF\n";
  return text;
}

// A format 0x0400 file holding the image as Intel HEX, writing from offset 0.
inline std::vector<uint8_t> MakeZpk(const std::vector<uint8_t>& image, const std::string& name,
                                    const std::string& version) {
  const std::string payload = IntelHex(image);
  std::vector<uint8_t> file(64, 0);
  file[0] = 0x00;
  file[1] = 0x04;
  file[2] = 64;
  for (size_t i = 0; i < name.size() && i < 16; ++i) file[4 + i] = static_cast<uint8_t>(name[i]);
  for (size_t i = 0; i < version.size() && i < 6; ++i) {
    file[20 + i] = static_cast<uint8_t>(version[i]);
  }
  const uint32_t length = static_cast<uint32_t>(payload.size());
  for (size_t i = 0; i < 4; ++i) file[44 + i] = static_cast<uint8_t>(length >> (8 * i));
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zentor::testing
