#include <io.h>
#include <windows.h>

#include "platform/terminal.h"

namespace zentor {

// Only a console has a console mode. (The C library's _isatty also says yes
// for the NUL device and other character devices.)
bool IsTerminal(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace zentor
