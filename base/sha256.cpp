#include "base/sha256.h"

#include <gcrypt.h>

#include <array>
#include <mutex>

namespace zentor {
namespace {

constexpr size_t kSha256Bytes = 32;

// The library is set up once per process before its first use, as it asks;
// a hash needs no secure memory.
void StartLibrary() {
  static std::once_flag started;
  std::call_once(started, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  StartLibrary();
  std::array<unsigned char, kSha256Bytes> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * kSha256Bytes);
  for (const unsigned char byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace zentor
