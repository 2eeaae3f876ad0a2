#pragma once

// Putting a new settings text in place. The settings code decides what the
// file says; how the old file is replaced without ever leaving a cut one is
// the operating system's business, so the platform layer implements this
// (platform/settings_replace_posix.cpp, settings_replace_windows.cpp), and
// each program links it in.

#include <string>
#include <string_view>

namespace zentor {

enum class SettingsWriteError {
  kNone,
  kNotRead,      // the file is there but cannot be read: writing would lose what it holds
  kNotWritten,   // the new text could not be written beside the file
  kNotReplaced,  // it was written but could not take the old file's place
};

struct SettingsWriteResult {
  SettingsWriteError kind = SettingsWriteError::kNone;
  std::string detail;  // names the file and the system's reason

  bool ok() const { return kind == SettingsWriteError::kNone; }
};

// Makes text the whole content of the file at path. A reader sees either the
// old or the new content, never a part. A symbolic link at path stays: the
// file it leads to is replaced. An existing file keeps its permission bits.
// Temporary files that an earlier save left behind when it was killed are
// removed. On failure the file is as it was.
SettingsWriteResult ReplaceSettingsFile(const std::string& path, std::string_view text);

}  // namespace zentor
