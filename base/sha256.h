#pragma once

// The SHA-256 of bytes, as sha256sum prints it. The hash itself comes from a
// maintained library; callers see only this.

#include <cstdint>
#include <span>
#include <string>

namespace zentor {

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace zentor
