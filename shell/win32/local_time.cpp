#include "shell/win32/local_time.h"

#include <windows.h>

#include "platform/windows_text.h"

namespace zentor {
namespace {

constexpr int kFormattedChars = 128;

}  // namespace

std::string LocalDateTimeLine() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  wchar_t date[kFormattedChars] = {};
  wchar_t time[kFormattedChars] = {};
  // No flags: the user's long time format.
  ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date,
                    kFormattedChars, nullptr);
  ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, nullptr, time, kFormattedChars);
  return AnsiFromWide(date) + " " + AnsiFromWide(time);
}

}  // namespace zentor
