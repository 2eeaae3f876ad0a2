#include "fwfile/working_files.h"

#include <span>

#include "base/file_io.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;

// True when both names lead to one file: the same path, or the same file
// through another spelling, a symbolic link or a hard link.
bool SameFile(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

WorkingFileReport WriteOne(const fs::path& path, const fs::path& firmware_path,
                           std::span<const uint8_t> bytes) {
  WorkingFileReport report;
  report.path = path;
  if (SameFile(path, firmware_path)) {
    report.outcome = WorkingFileOutcome::kIsFirmwareFile;
    return report;
  }
  report.error = ReplaceFileContent(path, bytes);
  if (report.error) report.outcome = WorkingFileOutcome::kFailed;
  return report;
}

}  // namespace

fs::path HexWorkingFilePath(const fs::path& firmware_path) {
  return firmware_path.parent_path() / kHexWorkingFileName;
}

fs::path ImageWorkingFilePath(const fs::path& firmware_path) {
  return firmware_path.parent_path() / kImageWorkingFileName;
}

std::vector<WorkingFileReport> WriteWorkingFiles(const fs::path& firmware_path,
                                                 const FirmwareImage& image) {
  std::vector<WorkingFileReport> reports;
  if (image.header.format_word != kFormatHex) return reports;
  reports.push_back(WriteOne(HexWorkingFilePath(firmware_path), firmware_path, image.hex_text));
  reports.push_back(WriteOne(ImageWorkingFilePath(firmware_path), firmware_path, image.bytes));
  return reports;
}

}  // namespace zentor
