#pragma once

// Setting and removing the test process's environment variables, the same
// way on POSIX and Windows.

#include <stdlib.h>

namespace zentor::testing {

inline void SetEnvVar(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

inline void UnsetEnvVar(const char* name) {
#ifdef _WIN32
  // An empty value removes the variable on Windows.
  ::_putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

}  // namespace zentor::testing
