#include "base/number_text.h"

#include <charconv>
#include <climits>
#include <system_error>

namespace zentor {

std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max) {
  // from_chars takes a minus sign and refuses a plus sign, as this reading
  // does: "+1" is no whole decimal number, so "/RACK +1" is refused.
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // "-0" is a sign in front of a number that has none.
  if (value == 0 && text.front() == '-') return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars would take a minus sign for a signed type only, but a second
  // prefix ("0x0x1") or a sign after the prefix must not pass either.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

int CIntValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative number so INT_MIN itself is reachable.
  long long value = 0;
  bool held = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (held) continue;
    value = value * 10 - (text[i] - '0');
    if (value < static_cast<long long>(INT_MIN) - 1) held = true;
  }
  if (held) return negative ? INT_MIN : INT_MAX;
  if (!negative) {
    value = -value;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
  }
  return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace zentor
