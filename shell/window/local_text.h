#pragma once

// The core's 8-bit texts (file names, settings values, the command line) in
// the window's strings and back, without losing a byte. The system names
// files in UTF-8 here, and so does the toolkit's own conversion; but it
// turns every byte that is no part of a UTF-8 character (a Latin-1 file
// name, a value written by another program) into U+FFFD, so that a file name
// from the command line no longer named its file, and closing the window
// wrote the settings back changed. Here each such byte becomes one code
// unit of its own, U+DC80 to U+DCFF, which no UTF-8 text decodes to, and
// becomes the same byte again on the way back.

#include <QString>
#include <string>
#include <string_view>

namespace zentor {

QString FromLocalBytes(std::string_view bytes);
std::string ToLocalBytes(const QString& text);

}  // namespace zentor
