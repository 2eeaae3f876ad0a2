#pragma once

// The family and the version an identification text names, by one rule for
// the module's text and the file's alike:
//  - the family is the first word (up to the first blank), compared exactly;
//  - the version is the last word when it reads as a version: an optional
//    "V" or "v", then one to four decimal numbers joined by dots ("V2.03",
//    "1.10", "3"). Versions compare number by number, so 2.10 is newer than
//    2.03 and 2.3 equals 2.03; a missing number counts as 0 (2 equals 2.0).
//    A text whose last word is not a version names no version.
// Blanks are the bytes of code 0x20 and below, as in the file's name field.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fwfile/zpk_file.h"

namespace zentor {

struct FirmwareVersion {
  // The numbers as written, without the "V": "2.03".
  std::string text;
  // Each number without its leading zeros ("2", "3"), so that any length
  // compares without overflow.
  std::vector<std::string> numbers;
};

// The first word of the text; empty when the text holds only blanks.
std::string IdentFamily(std::string_view text);

// The version the text's last word names, or nothing.
std::optional<FirmwareVersion> IdentVersion(std::string_view text);

// The word read as a version ("V2.03", "1.10"), or nothing.
std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view word);

// Negative when a is older than b, 0 when they are equal, positive when newer.
int CompareVersions(const FirmwareVersion& a, const FirmwareVersion& b);

// The family a .zpk file is for: the first word of its header's name field.
std::string FileFamily(const FirmwareHeader& header);

// The file's version: the version its identification text names.
std::optional<FirmwareVersion> FileVersion(const FirmwareHeader& header);

}  // namespace zentor
