#include "platform/windows_text.h"

#include <climits>
#include <cstdio>

namespace zentor {
namespace {

// The longest text one conversion call takes (the calls count in int).
constexpr size_t kMaxConvertedChars = INT_MAX / 2;
constexpr DWORD kMessageChars = 512;

int Count(size_t size) { return static_cast<int>(size < kMaxConvertedChars ? size : kMaxConvertedChars); }

}  // namespace

std::wstring WideFromAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int count = Count(text.size());
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), count, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), count, wide.data(), needed);
  return wide;
}

std::string AnsiFromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int count = Count(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_ACP, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string ansi(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), count, ansi.data(), needed, nullptr, nullptr);
  return ansi;
}

const WideTextCodec& SystemWideText() {
  class Codec final : public WideTextCodec {
   public:
    std::wstring Wide(std::string_view text) const override { return WideFromAnsi(text); }
    std::string Narrow(std::wstring_view text) const override { return AnsiFromWide(text); }
  };
  static const Codec codec;
  return codec;
}

std::string WindowsErrorText(DWORD error) {
  wchar_t message[kMessageChars] = {};
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, message, kMessageChars, nullptr);
  while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' ||
                        message[length - 1] == L' ' || message[length - 1] == L'.')) {
    --length;
  }
  char number[24];
  std::snprintf(number, sizeof number, "(%lu)", static_cast<unsigned long>(error));
  if (length == 0) return std::string("error ") + number;
  return AnsiFromWide(std::wstring_view(message, length)) + ". " + number;
}

}  // namespace zentor
