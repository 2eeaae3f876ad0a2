#pragma once

// A flash plan as a technician writes it in a spreadsheet: a header line
// naming the columns cpm, rack, pos and firmware (in any order, letter case
// ignored; other columns are ignored), then one module per line. Fields are
// separated by commas, or by semicolons when the header uses them, and may be
// quoted ("a,b" and "" inside quotes). Blank lines and lines beginning with
// '#' are skipped. A firmware path is relative to the plan's folder.
//
// The whole plan is checked before anything starts: every value in range,
// every firmware file found and converted, no module twice.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fwfile/intel_hex.h"
#include "update/cpm_link.h"
#include "update/flash_session.h"

namespace zentor::tool {

// How a target's firmware file fared when it was checked.
enum class FirmwareCheck { kNotChecked, kOk, kMissing, kNotConverted };

struct FlashTarget {
  size_t line = 0;  // its line in the plan; 0 for a target of the command line
  CpmLink cpm;
  FlashSlot slot;
  // The firmware file: absolute for a plan; as given on the command line.
  std::string firmware;
  // From the checked file: its identification text, its family (FileFamily)
  // and the blocks written.
  std::string file_ident;
  std::string file_family;
  size_t blocks = 0;
  FirmwareCheck firmware_check = FirmwareCheck::kNotChecked;

  bool firmware_ok() const { return firmware_check == FirmwareCheck::kOk; }
};

// One wrong line: "line 4: rack '5' is not 0 to 4".
struct PlanProblem {
  size_t line = 0;
  std::string text;
};

struct CheckedPlan {
  std::vector<FlashTarget> targets;
  std::vector<PlanProblem> problems;  // empty when the plan may run
};

// Checks the plan's text; files are looked for in folder and decoded with
// the options a run uses.
CheckedPlan CheckPlan(std::string_view text, const std::filesystem::path& folder,
                      HexDecodeOptions hex = {});

// Reads and checks the plan file.
CheckedPlan ReadPlan(const std::filesystem::path& path, HexDecodeOptions hex = {});

// How a firmware file fared, and why it cannot be used.
struct FirmwareCheckResult {
  FirmwareCheck kind = FirmwareCheck::kNotChecked;
  std::string detail;  // "firmware file 'F' not found", "... does not convert: ..."

  bool ok() const { return kind == FirmwareCheck::kOk; }
};

// Fills the file fields of a target (its firmware_check too) from its
// firmware file, decoded with the options a run uses.
FirmwareCheckResult CheckFirmware(FlashTarget& target, HexDecodeOptions hex = {});

// The CPM and slot a target writes, equal for two lines that name one module
// (0:16 and 1:0 are one slot).
std::string ModuleIdentity(const FlashTarget& target);

}  // namespace zentor::tool
