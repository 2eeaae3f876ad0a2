#pragma once

// Paths as the core holds them: 8-bit text, in the system's code page where
// the system names files in wider characters. A path made from such a text
// (std::filesystem::path's own conversion, which follows the C library's
// character type locale) and PathText of it give back the same bytes, also
// for bytes the code page does not define.

#include <filesystem>
#include <string>
#include <string_view>

namespace zentor {

// The path as 8-bit text: unchanged where the system's names are 8-bit;
// else converted character by character with the C library's multibyte
// conversion (the program sets the character type locale to the system's code
// page at start), a character without an 8-bit form becoming '?', as the
// system's own 8-bit calls show it.
std::string PathText(const std::filesystem::path& path);

// True for the separators of the system's paths: '/' everywhere, and '\\'
// where that is the system's own separator.
constexpr bool IsPathSeparator(char c) {
  return c == '/' || (std::filesystem::path::preferred_separator == '\\' && c == '\\');
}

// The position of the last separator in text, or npos.
size_t LastPathSeparator(std::string_view text);

}  // namespace zentor
