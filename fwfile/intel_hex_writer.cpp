#include "fwfile/intel_hex_writer.h"

#include <algorithm>

namespace zentor {
namespace {

constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordExtLinear = 0x04;
constexpr size_t kSegmentBytes = 0x10000;
constexpr std::string_view kEndRecord = ":00000001FF";

// Appends one record: start code, count, address, type, data and the
// two's complement of the sum of all bytes before it.
void AppendRecord(std::string& text, uint16_t address, uint8_t type, std::span<const uint8_t> data,
                  std::string_view line_end) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  uint8_t sum = 0;
  const auto put = [&](uint8_t byte) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
    sum = static_cast<uint8_t>(sum + byte);
  };
  text += ':';
  put(static_cast<uint8_t>(data.size()));
  put(static_cast<uint8_t>(address >> 8));
  put(static_cast<uint8_t>(address));
  put(type);
  for (const uint8_t byte : data) put(byte);
  put(static_cast<uint8_t>(0x100 - sum));
  text += line_end;
}

}  // namespace

std::string ImageToIntelHex(std::span<const uint8_t> image, std::string_view line_end) {
  std::string text;
  const size_t records = (image.size() + kHexRecordDataBytes - 1) / kHexRecordDataBytes;
  text.reserve(records * (11 + 2 * kHexRecordDataBytes + line_end.size()) + kEndRecord.size() +
               line_end.size());
  for (size_t at = 0; at < image.size(); at += kHexRecordDataBytes) {
    // Records start at multiples of 16, so none crosses a 64 KiB boundary.
    if (at != 0 && at % kSegmentBytes == 0) {
      const auto upper = static_cast<uint16_t>(at / kSegmentBytes);
      const uint8_t base[] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      AppendRecord(text, 0, kRecordExtLinear, base, line_end);
    }
    const size_t count = std::min(kHexRecordDataBytes, image.size() - at);
    AppendRecord(text, static_cast<uint16_t>(at % kSegmentBytes), kRecordData,
                 image.subspan(at, count), line_end);
  }
  text += kEndRecord;
  text += line_end;
  return text;
}

}  // namespace zentor
