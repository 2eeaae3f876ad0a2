#include "shell/window/local_text.h"

#include <cstdint>

namespace zentor {
namespace {

// The code units that stand for bytes outside any UTF-8 character: the low
// half of the trail surrogates, which a well-formed text never holds alone.
constexpr char16_t kByteUnitBase = 0xDC00;
constexpr char16_t kFirstByteUnit = 0xDC80;
constexpr char16_t kLastByteUnit = 0xDCFF;
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 character at bytes[at] and its code point; 0 when
// no well-formed character starts there (a stray continuation byte, a lead
// byte without its continuations, an overlong form, a surrogate, a code
// point beyond U+10FFFF).
size_t DecodeCharacter(std::string_view bytes, size_t at, char32_t& code) {
  const auto byte = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(at + i))) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

QString FromLocalBytes(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (size_t at = 0; at < bytes.size();) {
    char32_t code = 0;
    const size_t length = DecodeCharacter(bytes, at, code);
    if (length == 0) {
      text += QChar(static_cast<char16_t>(kByteUnitBase + static_cast<uint8_t>(bytes[at])));
      ++at;
      continue;
    }
    if (code < 0x10000) {
      text += QChar(static_cast<char16_t>(code));
    } else {
      text += QChar(QChar::highSurrogate(code));
      text += QChar(QChar::lowSurrogate(code));
    }
    at += length;
  }
  return text;
}

std::string ToLocalBytes(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text.at(i).unicode();
    if (unit >= kFirstByteUnit && unit <= kLastByteUnit) {
      bytes += static_cast<char>(unit - kByteUnitBase);
    } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
               QChar::isLowSurrogate(text.at(i + 1).unicode())) {
      AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
      ++i;
    } else if (QChar::isSurrogate(unit)) {
      // A surrogate without its partner names no character.
      AppendUtf8(bytes, kReplacement);
    } else {
      AppendUtf8(bytes, unit);
    }
  }
  return bytes;
}

}  // namespace zentor
