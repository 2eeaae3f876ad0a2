#pragma once

#include <string>

namespace zentor {

// The date and time line of a run's log block: now, in the user's short date
// and long time formats, joined by one blank.
std::string LocalDateTimeLine();

}  // namespace zentor
