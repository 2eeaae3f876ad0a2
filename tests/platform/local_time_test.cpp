#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

#include "platform/terminal.h"
#include "tests/support/env_var.h"

namespace zentor {
namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The text must be ISO 8601 local time with its offset, and name the present
// instant: the local time less the offset is now in UTC.
void ExpectNowWithOffset(const std::string& text, const std::string& offset) {
  const std::regex form(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d))");
  std::smatch part;
  ASSERT_TRUE(std::regex_match(text, part, form)) << text;
  const auto number = [&part](size_t i) { return std::stoll(part[i].str()); };
  const int64_t offset_s = (part[7] == "-" ? -1 : 1) * (number(8) * 3600 + number(9) * 60);
  const int64_t local_s = DaysFromCivil(number(1), number(2), number(3)) * 86400 +
                          number(4) * 3600 + number(5) * 60 + number(6);
  const int64_t now_s = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(std::llabs(local_s - offset_s - now_s), 2) << text;
  if (!offset.empty()) {
    EXPECT_EQ(text.substr(text.size() - 6), offset) << text;
  }
}

TEST(LocalTime, IsoTextIsNowWithTheZonesOffset) {
  ExpectNowWithOffset(IsoLocalTime(), "");
#ifndef _WIN32
  // Zones east and west of UTC, one with half an hour (POSIX TZ counts
  // hours west of UTC).
  const char* const saved = std::getenv("TZ");
  const std::string before = saved != nullptr ? saved : "";
  for (const auto& [zone, offset] : {std::pair{"EAZ-5:30", "+05:30"}, std::pair{"WEZ+3", "-03:00"},
                                     std::pair{"UTC0", "+00:00"}}) {
    testing::SetEnvVar("TZ", zone);
    ::tzset();
    ExpectNowWithOffset(IsoLocalTime(), offset);
  }
  if (saved != nullptr) {
    testing::SetEnvVar("TZ", before.c_str());
  } else {
    testing::UnsetEnvVar("TZ");
  }
  ::tzset();
#endif
}

TEST(LocalTime, DateTimeLineHasADateAndATime) {
  const std::string line = LocalDateTimeLine();
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(\d.*\d \d+:\d\d)"))) << line;
}

// A progress bar is drawn on a terminal only; the null device is a
// character device but no terminal.
TEST(Terminal, TheNullDeviceIsNoTerminal) {
#ifdef _WIN32
  std::FILE* null_device = std::fopen("NUL", "w");
#else
  std::FILE* null_device = std::fopen("/dev/null", "w");
#endif
  ASSERT_NE(null_device, nullptr);
  EXPECT_FALSE(IsTerminal(null_device));
  std::fclose(null_device);
}

}  // namespace
}  // namespace zentor
