#pragma once

// Intel HEX text into the flat image that is written into a module, in
// memory. The decoder keeps no state between calls.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "fwfile/firmware_error.h"

namespace zentor {

// Image addresses 0x0000 to 0xFFFE: 65,535 bytes.
inline constexpr size_t kImageMaxSize = 0xFFFF;
// Characters of one HEX line, without its line end.
inline constexpr size_t kHexLineMaxChars = 1023;

struct HexDecodeOptions {
  // Records whose checksum is wrong are decoded as they stand. Every other
  // fault still refuses the text.
  bool ignore_checksums = false;
};

// Calls fault for every fault of the text, in line order: at most one
// syntax fault per line (a line of more than 1,023 characters, a non-blank
// line without the start code ':', a character that is not hexadecimal, a
// record shorter or longer than its byte count), otherwise a wrong checksum
// and then what the record asks for that a module cannot take (data past
// address 0xFFFE, an extended address other than 0, a record of another type
// that carries data). Lines end with "\n" or "\r\n"; blanks and tabs after a
// record and lines of nothing else are allowed. Returns the number of faults.
size_t CheckIntelHex(std::span<const uint8_t> text,
                     const std::function<void(const FirmwareError&)>& fault);

// Decodes the text into a 65,535-byte buffer preset to 0xFF and returns it cut
// after the highest address written. Records with byte count 0 and start
// address records write nothing. Any fault CheckIntelHex finds (apart from
// checksums, when they are ignored) refuses the whole text: the error is the
// first fault, with the count of the faults after it and whether all of
// them are checksums.
FirmwareResult<std::vector<uint8_t>> DecodeIntelHex(std::span<const uint8_t> text,
                                                    HexDecodeOptions options = {});

}  // namespace zentor
