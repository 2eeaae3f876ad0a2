#pragma once

// The system's own words for one of its error numbers, as a reason shows
// them inside a sentence: "connection refused".

#include <cstdint>
#include <string>
#include <string_view>

namespace zentor {

// The text for errno values on POSIX and for GetLastError and
// WSAGetLastError values on Windows, in English where the system has it (the
// program's own texts are English), else in the system's language; empty
// when the system has no text for the number.
std::string SystemErrorText(int64_t error);

// A system message as it stands inside a sentence: without line ends,
// trailing blanks and a closing full stop, and a capital first letter made
// small unless the word is all capitals ("Connection refused." ->
// "connection refused", "I/O error" stays).
std::string InlineErrorText(std::string_view message);

}  // namespace zentor
