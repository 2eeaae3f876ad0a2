#pragma once

// The number readings the programs use, one copy each: strict whole numbers
// for values a user types (a switch, a settings key, an option), and the C
// library's lenient reading that the link description of the communication
// library is defined by.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zentor {

// A whole decimal number, digits with a minus sign in front for a negative
// one and nothing else around them (no plus sign, no blanks, no fraction);
// nothing when the text is anything else or the value lies outside [min, max].
std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max);

// An unsigned number, decimal or with a 0x prefix hexadecimal, not above max;
// nothing when the text is anything else.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max);

// The C library's reading of an integer (strtol in base 10): leading white
// space, an optional sign, the decimal digits up to the first other
// character, 0 when there are none. Values beyond the int range are held at
// its limits.
int CIntValue(std::string_view text);

}  // namespace zentor
