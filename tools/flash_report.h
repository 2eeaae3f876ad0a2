#pragma once

// The record of one target as it ends: one JSON object per line in the
// report file (and on standard output with --json), and the reading of an
// earlier report for --resume.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"
#include "tools/flash_plan.h"

namespace zentor::tool {

enum class TargetResult { kWritten, kCurrent, kFailed, kCancelled, kWouldWrite };

// "written", "current", "failed", "cancelled", "would-write".
const char* TargetResultText(TargetResult result);

struct TargetRecord {
  size_t line = 0;
  std::string cpm;               // CpmLink::Name()
  std::optional<uint16_t> port;  // Ethernet only
  unsigned rack = 0;
  unsigned pos = 0;
  std::string firmware;
  std::optional<std::string> ident_before;
  std::optional<std::string> ident_after;
  TargetResult result = TargetResult::kFailed;
  std::string reason;  // empty unless failed or cancelled
  int exit_code = 0;
  std::string start;  // local date and time the target began
  double seconds = 0;
  // The SHA-256 of the firmware file and of its image; empty when the file
  // was not decoded.
  std::string file_sha256;
  std::string image_sha256;
  // The checks the run let by, as switch names without their dashes
  // ("allow-other-family", "ignore-hex-checksums").
  std::vector<std::string> allowed;
};

// One line of JSON (without its line end). Texts that are not UTF-8 keep
// their valid parts; each broken byte becomes U+FFFD.
std::string RecordJson(const TargetRecord& record);

// The record's identity for --resume: the CPM, the slot and the firmware file.
std::string ResumeKey(const FlashTarget& target);

enum class ReportFileErrorKind {
  kNone,
  kNotOpened,  // the report cannot be opened for appending
  kNotRead,    // the report to resume from cannot be read (read: why)
};

// Why a report cannot be used; ok() when it can.
struct ReportFileError {
  ReportFileErrorKind kind = ReportFileErrorKind::kNone;
  FileReadError read = FileReadError::kNone;
  std::string detail;  // for a user, naming the file

  bool ok() const { return kind == ReportFileErrorKind::kNone; }
};

// The report file: opened for appending (an earlier report is kept), one
// whole line per record, flushed at once, from any thread. A text file: on
// Windows its lines end in CRLF (the reader takes both line ends).
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  ReportFileError Open(const std::filesystem::path& path);
  // False when the line could not be written whole.
  bool Write(const TargetRecord& record);

 private:
  std::mutex mutex_;
  std::ofstream file_;
};

struct ResumeSet {
  std::set<std::string> done;  // ResumeKey of every target written or current
  size_t skipped_lines = 0;    // lines that are no record
};

// Reads a report; the error when the file cannot be read.
Result<ResumeSet, ReportFileError> ReadResumeSet(const std::filesystem::path& path);

}  // namespace zentor::tool
