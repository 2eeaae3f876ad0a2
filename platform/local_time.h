#pragma once

// The wall clock's present time as a person reads it: the date and time line
// of a log block, and the start time of a flash record.

#include <string>

namespace zentor {

// Now in the user's short date and time formats, joined by one blank. On
// POSIX the formats of the LC_TIME locale ("%x %X"; the program sets the
// locale from the environment first), on Windows the user's short date and
// long time formats.
std::string LocalDateTimeLine();

// Now as ISO 8601 local time with its offset from UTC written +hh:mm, e.g.
// "2026-12-24T06:00:00+01:00".
std::string IsoLocalTime();

// Now as ISO 8601 UTC to the second, e.g. "2026-12-24T05:00:00Z".
std::string IsoUtcTime();

}  // namespace zentor
