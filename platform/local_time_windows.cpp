#include "platform/local_time.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/windows_text.h"

namespace zentor {
namespace {

constexpr int kFormattedChars = 128;
// FILETIME counts 100 ns units.
constexpr int64_t kFileTimeUnitsPerMinute = 60LL * 10'000'000LL;
constexpr int64_t kMinutesPerHour = 60;

int64_t FileTimeUnits(const SYSTEMTIME& time) {
  FILETIME file_time{};
  ::SystemTimeToFileTime(&time, &file_time);
  return static_cast<int64_t>((static_cast<uint64_t>(file_time.dwHighDateTime) << 32) |
                              file_time.dwLowDateTime);
}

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

std::string IsoLocalTime() {
  // One instant, in UTC and in the zone's local time (daylight saving time
  // included); their difference is the offset. The C library's "%z" would
  // give the zone's name here, not its offset.
  SYSTEMTIME utc;
  ::GetSystemTime(&utc);
  SYSTEMTIME local = utc;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  const int64_t offset_minutes =
      (FileTimeUnits(local) - FileTimeUnits(utc)) / kFileTimeUnitsPerMinute;
  const int64_t magnitude = std::llabs(offset_minutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02lld:%02lld", local.wYear,
                local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                offset_minutes < 0 ? '-' : '+', static_cast<long long>(magnitude / kMinutesPerHour),
                static_cast<long long>(magnitude % kMinutesPerHour));
  return text;
}

std::string IsoUtcTime() {
  SYSTEMTIME utc;
  ::GetSystemTime(&utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth,
                utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
  return text;
}

}  // namespace zentor
