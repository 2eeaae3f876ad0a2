#pragma once

// A file of lines that several threads and processes append to at once, such
// as the history of writes: every line lands whole, after the lines before it,
// and is on the disk when the call returns. The platform provides it
// (platform/locked_line_file.h); tests may pass their own.

#include <string>
#include <string_view>

namespace zentor {

struct LineAppendResult {
  // Empty when the line was written; otherwise why not, for a user.
  std::string error;
  bool ok() const { return error.empty(); }
};

class LineFile {
 public:
  virtual ~LineFile() = default;
  // Appends the line and a line end as one record; the line holds no line end.
  virtual LineAppendResult AppendLine(std::string_view line) = 0;
  // Where the lines go, for messages.
  virtual std::string Path() const = 0;
};

}  // namespace zentor
