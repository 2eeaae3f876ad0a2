#pragma once

// How a FLASH run ended, and the one place that turns that into what the
// program shows: the exit code, the box and the log line.

#include <string>
#include <vector>

#include "fwfile/firmware_error.h"
#include "update/message_boxes.h"
#include "update/flash_session.h"

namespace zentor {

// The designed texts of the checks and of the end of a run.
inline constexpr char kTextFileMissing[] = "File not exists.";
inline constexpr char kTextNotConnected[] = "PLC not connected. Check IP adress.";
inline constexpr char kTextNotInit[] =
    "PLC connected, but not init. Close all connections with PLC.";
inline constexpr char kTextSuccess[] = "Firmware write successful";
inline constexpr char kTextFailed[] = "Firmware write failed";
// Why a run did not start: another run holds the module's lock.
inline constexpr char kReasonLocked[] = "another run is writing this module";
// Why a run did not start: the module's lock could not be made; the
// platform's detail (the folder and what is wrong with it) follows.
inline constexpr char kReasonNoLockPrefix[] = "the module's run lock cannot be taken: ";

enum class RunStage {
  kFileMissing,     // no file by any of the three tries
  kFileNotDecoded,  // the file gives no image
  kNotApproved,     // the approved list does not approve the file
  kModuleLocked,    // another run is writing the same module
  kNoRunLock,       // no lock could be made for the module (lock_problem says why)
  kSession,         // the flash session ran; flash says how it ended
};

// A check a run was told to let by, and what it let by: "ignore-hex-checksums"
// (the switch's name without its dashes), "2 HEX records with a wrong
// checksum".
struct RunOverride {
  std::string name;
  std::string text;
};

struct RunResult {
  RunStage stage = RunStage::kSession;
  std::string file_text;      // the file as named
  std::string firmware_path;  // as found, when it was found
  FirmwareError file_error;   // kFileNotDecoded
  std::string not_approved;   // kNotApproved: why (ApprovalRefusal)
  std::string lock_problem;   // kNoRunLock
  FlashSlot slot;
  std::string target;  // TargetText of the job
  CpmPlace cpm;        // the CPM the reasons name (JobCpmPlace of the job)
  FlashResult flash;   // kSession
  // The file's and its image's SHA-256 (FirmwareImage), once decoded.
  std::string file_sha256;
  std::string image_sha256;
  // The checks let by, in the order the run met them.
  std::vector<RunOverride> allowed;
  // What the run wrote although a check would have stopped it, had someone
  // been asked: "the file is for AI8 modules; the module runs IO16".
  std::vector<std::string> warnings;
};

struct RunReport {
  int exit_code = 0;
  // The line the run's log block ends with.
  std::string log_line;
  BoxKind box_kind = BoxKind::kError;
  std::string box_text;
  // The three check boxes show in both modes; the result box only when a
  // user is there to close it.
  bool box_when_unattended = false;
  // The check boxes follow their log line; the result box comes before it.
  bool box_before_log = false;
  // An error the platform raised: shown in an error box after the rest.
  std::string error_text;
  bool has_error_box = false;
  // Why the run did not write the firmware, in one line; empty on success.
  std::string reason;
  // A written firmware that could not be verified: "not verified (the
  // module's identification names no version)"; empty otherwise.
  std::string note;
  // The designed text of the end: "Firmware write successful", "Firmware
  // write failed", or the text of the check that ended the run ("File not
  // exists.", ...), without the reason.
  std::string result_text;
  std::string target;  // as RunResult's
  // What a front-end keeps of the last run: the result text, and after a
  // failure ": " and the reason.
  std::string last_result_text;
};

RunReport ReportRun(const RunResult& result);

}  // namespace zentor
