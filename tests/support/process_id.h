#pragma once

// The test process's id, for names that parallel test programs must not share.

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace zentor::testing {

inline long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(::_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

}  // namespace zentor::testing
