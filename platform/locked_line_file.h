#pragma once

// The file of lines on the system: each append opens the file (creating it,
// never through a link on POSIX), takes an exclusive lock of the whole file
// (flock; LockFileEx on Windows) that other threads and processes wait for,
// starts a new line when a writer before it died in the middle of one, writes
// the line, syncs it to the disk and lets go.

#include <string>

#include "base/line_file.h"

namespace zentor {

class LockedLineFile final : public LineFile {
 public:
  explicit LockedLineFile(std::string path) : path_(std::move(path)) {}
  LineAppendResult AppendLine(std::string_view line) override;
  std::string Path() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace zentor
