#pragma once

// The working files a run leaves beside a .zpk file with a HEX payload, for
// people to look at: "firmware.hex" (the payload as stored) and
// "firmware.bin" (the image). Nothing reads them: a run writes the image it
// holds in memory, so a file another run wrote in between cannot reach a
// module, and a folder that cannot be written costs only these copies.

#include <filesystem>
#include <system_error>
#include <vector>

#include "fwfile/firmware_image.h"

namespace zentor {

inline constexpr const char* kHexWorkingFileName = "firmware.hex";
inline constexpr const char* kImageWorkingFileName = "firmware.bin";

// The working files' paths: in the folder of the firmware file.
std::filesystem::path HexWorkingFilePath(const std::filesystem::path& firmware_path);
std::filesystem::path ImageWorkingFilePath(const std::filesystem::path& firmware_path);

enum class WorkingFileOutcome {
  kWritten,
  kIsFirmwareFile,  // the name is the firmware file itself: left alone
  kFailed,          // could not be written; error says why
};

struct WorkingFileReport {
  std::filesystem::path path;
  WorkingFileOutcome outcome = WorkingFileOutcome::kWritten;
  std::error_code error;
};

// For format 0x0400 writes "firmware.hex" and then "firmware.bin", each whole
// through a temporary file and a rename, and reports on both; for any other
// format writes nothing and reports nothing. A working file that is the
// firmware file (the same file by the file system, whatever the spelling or
// link) is never written.
std::vector<WorkingFileReport> WriteWorkingFiles(const std::filesystem::path& firmware_path,
                                                 const FirmwareImage& image);

}  // namespace zentor
