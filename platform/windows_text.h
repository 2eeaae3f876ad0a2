#pragma once

// Text between the core, which holds 8-bit text in the system's ANSI code
// page, and the wide (UTF-16) calls of Windows.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/wide_text.h"

namespace zentor {

// 8-bit text in the ANSI code page as UTF-16. Bytes the code page does not
// define are kept as the code page's conversion keeps them, so they come back.
std::wstring WideFromAnsi(std::string_view text);

// UTF-16 as 8-bit text in the ANSI code page; a character the code page has
// no byte for becomes the code page's default character ('?').
std::string AnsiFromWide(std::wstring_view text);

// The conversions above as the codec the windows are given.
const WideTextCodec& SystemWideText();

// The system's message for an error number, without its line end, followed
// by the number: "Access is denied. (5)".
std::string WindowsErrorText(DWORD error);

}  // namespace zentor
