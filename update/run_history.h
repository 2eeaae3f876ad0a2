#pragma once

// The history of writes: one JSON line per write attempt of any front-end,
// appended when the attempt ends to zentor-history.jsonl in the log's
// folder, to tell what went into which module and which modules got an
// image. The lines go through a LineFile, so that parallel targets and
// several programs at once append whole lines; a history that cannot be
// written is said once and the runs go on.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_file.h"

namespace zentor {

inline constexpr char kHistoryFileName[] = "zentor-history.jsonl";

// How an attempt ended, as the record's "result" names it.
enum class HistoryResult {
  kWritten,    // the firmware went into the module
  kFailed,     // the run tried and did not get there
  kDeclined,   // the confirmation was answered No
  kRefused,    // the run would not send the file (it does not convert, another run holds the module, ...)
  kCancelled,  // stopped on request
};

// "written", "failed", "declined", "refused", "cancelled".
const char* HistoryResultText(HistoryResult result);

struct HistoryRecord {
  std::string time;  // UTC, ISO 8601
  std::string host;
  std::string user;
  std::string program;
  std::string version;
  std::string cpm;  // as the progress names it: "127.0.0.1:61682", "COM1", "U"
  unsigned rack = 0;
  unsigned pos = 0;
  // The module's identification before and after the write, when read.
  std::optional<std::string> ident_before;
  std::optional<std::string> ident_after;
  std::string firmware;  // absolute path
  std::string file_sha256;
  std::string image_sha256;
  std::string result;  // HistoryResultText
  std::string reason;
  int exit_code = 0;
  double seconds = 0;
  std::vector<std::string> allowed;  // the overrides the run used
};

// One JSON object, no line end. Texts that are not UTF-8 keep their valid
// parts; each broken byte becomes U+FFFD.
std::string HistoryLine(const HistoryRecord& record);

// A line read back; nothing for a line that is no record.
std::optional<HistoryRecord> ParseHistoryLine(std::string_view line);

struct HistoryReading {
  std::vector<HistoryRecord> records;  // in the file's order, oldest first
  // One line per line that is no record: "line 7 is no record; skipped", and
  // for a last line without its end "the last line is cut short (a write
  // that did not finish); skipped".
  std::vector<std::string> notes;
};

// The history file's whole text; both line ends are taken.
HistoryReading ReadHistory(std::string_view text);

// Who writes, as every record of the program names it.
struct HistoryOrigin {
  std::string host;
  std::string user;
  std::string program;  // the program's name: "zentor", "zentor-tool"
  std::string version;
  // Now in UTC, ISO 8601.
  std::function<std::string()> utc_time;
};

class RunHistory {
 public:
  // Told once, in a line for a user, that the history cannot be written.
  using Warning = std::function<void(const std::string&)>;

  // file must outlive the history.
  RunHistory(LineFile& file, HistoryOrigin origin, Warning warning);

  // Fills in time, host, user, program and version and appends the line;
  // from any thread. False when the line was not written (the first such
  // failure warns).
  bool Append(HistoryRecord record);

  // True once a line could not be written: the caller's result says so.
  bool WriteFailed() const { return warned_.load(); }

 private:
  LineFile& file_;
  HistoryOrigin origin_;
  Warning warning_;
  std::atomic<bool> warned_{false};
};

}  // namespace zentor
