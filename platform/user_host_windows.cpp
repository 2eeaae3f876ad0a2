#include <windows.h>

#include "platform/user_host.h"
#include "platform/windows_text.h"

namespace zentor {
namespace {

constexpr DWORD kNameRoom = 256;

}  // namespace

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &length)) return {};
  return AnsiFromWide(std::wstring_view(name, length));
}

std::string UserName() {
  wchar_t name[kNameRoom + 1] = {};
  DWORD length = kNameRoom + 1;
  if (!::GetUserNameW(name, &length) || length == 0) return {};
  // The length counts the closing zero.
  return AnsiFromWide(std::wstring_view(name, length - 1));
}

}  // namespace zentor
