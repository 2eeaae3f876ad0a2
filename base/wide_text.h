#pragma once

// Text between the core, which holds 8-bit text in the system's code page,
// and a window system whose calls take wide (UTF-16) text. The platform
// fills it; a window is given it by its program's main.

#include <string>
#include <string_view>

namespace zentor {

class WideTextCodec {
 public:
  virtual ~WideTextCodec() = default;
  // 8-bit text in the system's code page as wide text; bytes the code page
  // does not define come back unchanged through Narrow.
  virtual std::wstring Wide(std::string_view text) const = 0;
  // Wide text as 8-bit text in the code page; a character it has no byte for
  // becomes its default character ('?').
  virtual std::string Narrow(std::wstring_view text) const = 0;
};

}  // namespace zentor
