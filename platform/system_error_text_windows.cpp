#include <windows.h>

#include "platform/system_error_text.h"
#include "platform/windows_text.h"

namespace zentor {
namespace {

constexpr DWORD kMessageChars = 512;

// The system's message in the language asked for; empty when it has none.
std::wstring Message(DWORD error, DWORD language) {
  wchar_t message[kMessageChars] = {};
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       language, message, kMessageChars, nullptr);
  return std::wstring(message, length);
}

}  // namespace

std::string SystemErrorText(int64_t error) {
  const auto number = static_cast<DWORD>(error);
  std::wstring message = Message(number, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // A system without the English texts answers in its own language.
  if (message.empty()) message = Message(number, 0);
  return InlineErrorText(AnsiFromWide(message));
}

}  // namespace zentor
