#pragma once

// Who runs the program where, as a record of a write names them.

#include <string>

namespace zentor {

// This machine's name; "" when the system gives none.
std::string HostName();

// The name of the user the program runs as; "" when the system gives none.
std::string UserName();

}  // namespace zentor
