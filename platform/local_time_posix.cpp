#include <time.h>

#include <ctime>

#include "platform/local_time.h"

namespace zentor {
namespace {

std::string FormatNow(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace

std::string LocalDateTimeLine() { return FormatNow("%x %X"); }

std::string IsoLocalTime() {
  // strftime writes the offset +hhmm.
  const std::string text = FormatNow("%Y-%m-%dT%H:%M:%S%z");
  if (text.size() < 2) return text;
  const size_t minutes = text.size() - 2;
  return text.substr(0, minutes) + ":" + text.substr(minutes);
}

std::string IsoUtcTime() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

}  // namespace zentor
