#pragma once

namespace zentor {

// Sets the C library's locale the program's texts go through: the user's
// date and time formats (LC_TIME, for the log's date line) everywhere; on
// Windows also the multibyte conversion (LC_CTYPE), because the arguments
// come in the ANSI code page and paths are made from them by that
// conversion, which must follow the same code page. Elsewhere text stays
// bytes and LC_CTYPE stays "C".
void UseSystemLocale();

}  // namespace zentor
