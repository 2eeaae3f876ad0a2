#pragma once

// One FLASH run, the same for every front-end: the log header, the firmware
// file found and decoded, then the flash session (link, CPM, module), and the
// report of how it ended. The front-end shows the boxes and the progress; the
// run may go on any thread, and calls the front-end from that thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fwfile/approved_list.h"
#include "plccom/ipv4_address.h"
#include "plccom/link_description.h"
#include "plccom/link_services.h"
#include "update/flash_progress.h"
#include "update/message_boxes.h"
#include "update/run_history.h"
#include "update/run_lock.h"
#include "update/run_log.h"
#include "update/run_report.h"

namespace zentor {

// What one FLASH run needs. The window and an unattended zentor run always
// use the Ethernet link with station "0"; a command-line front-end may name
// another link description (a serial port with its rate, or the USB link).
struct FlashJob {
  std::string file_text;  // the file box: a bare name or a path
  // Ethernet: the CPM's address and port, read once where they were given
  // (the address box or /IP, a plan line); a port of 0 keeps 61682. An
  // address that names no CPM ends the run where the link would open, with
  // the reason, and nothing is sent.
  CpmAddressEntry address;
  uint8_t rack = 0;
  uint8_t position = 0;
  // No confirmation and no result box; the three check boxes still show.
  bool unattended = false;
  // The window caption: the log header and the title of every box.
  std::string caption;
  // The link description: "E" Ethernet, "U" USB, or a serial port ("COM1").
  std::string link = "E";
  std::string station = "0";
  // Serial and USB: the data text of the link description (the baud rate).
  std::string link_data;
  // Why the port the job would use is no port (the text of the window's port
  // box, say); when set, the run ends where the link would open, as a CPM
  // that cannot be reached, with this reason, and sends nothing.
  std::string port_problem;
  // HEX records whose checksum is wrong are written as they stand; the run
  // logs how many there were.
  bool ignore_hex_checksums = false;
  // A module of another family than the file's: the window asks (the
  // question warns); an unattended kAsk run writes and warns in the log and
  // to the front-end; kAllow writes and logs that it was allowed.
  OtherFamilyRule other_family = OtherFamilyRule::kAsk;
  // The module's identification is read once more after the write and
  // checked against the file's (FlashSession::SetVerify).
  bool verify = true;
};

// What the job writes to, for the log and for people: "127.0.0.1:61682 rack 0
// pos 3" (the port the link uses), or "COM1 9600 station 5 rack 0 pos 3".
std::string TargetText(const FlashJob& job);

// The CPM alone, as the progress names it: "127.0.0.1:61682", or the link
// description for a serial port or the USB link.
std::string CpmText(const FlashJob& job);

// The CPM as the reasons of a failure name it: CpmText and the link's kind.
CpmPlace JobCpmPlace(const FlashJob& job);

// Opens the job's link: Ethernet to its address as it was read, else the
// serial or USB link its description names.
OpenedLink OpenJobLink(const FlashJob& job, const LinkServices& links);

// The CPM as a history record names it, in the form zentor-tool's --cpm takes:
// "127.0.0.1:61682", "COM1:9600:5", "U:5".
std::string HistoryCpmText(const FlashJob& job);

class RunFrontEnd {
 public:
  virtual ~RunFrontEnd() = default;
  // Shows the box and waits until it is closed; true for OK or Yes.
  virtual bool ShowBox(const BoxRequest& request) = 0;
  // The progress bar: shown at 0 of maximum, moved (the position may pass
  // the maximum), hidden where it stands.
  virtual void ProgressBegins(int64_t maximum) = 0;
  virtual void ProgressAt(int64_t position) = 0;
  virtual void ProgressEnds() = 0;
  // The link to the CPM at address opened; the front-end keeps the address
  // in its history (AddReachedAddress).
  virtual void AddressReached(const std::string& address) = 0;
  // Asked between two exchanges (and before every repeat of one); true stops
  // the run there: nothing more goes to the module, no closing write.
  virtual bool CancelRequested() { return false; }
  // Asked like CancelRequested, also while the session puts the CPM back as
  // it was at its end: true stops that too (the second interruption of an
  // unattended run, which is to end at once). The log still gets the result.
  virtual bool AbandonRequested() { return false; }
  // The run's phase in words, its share done and the time left, after every
  // step of the session (FlashProgress).
  virtual void ProgressChanged(const ProgressView& /*view*/) {}
  // Something the run goes on with that a user should know, as it happens:
  // "the file is for AI8 modules; the module runs IO16". The log block has
  // it too.
  virtual void Warning(const std::string& /*text*/) {}
  // The module's and the file's identification texts, once the run goes on
  // to write (after the confirmation).
  virtual void WritingBegins(const std::string& /*module_text*/,
                             const std::string& /*file_text*/) {}
};

// What a run takes from the program.
struct RunContext {
  LogSink& log;
  Clock& clock;
  const LinkServices& links;
  // The folders of the firmware list, in order: where the firmware file is
  // looked for after the text itself (see ResolveFirmwareFile).
  std::vector<std::string> firmware_folders;
  // The date and time line of the log header, in the user's format.
  std::function<std::string()> local_time;
  // One run per module at a time (RunLockName): a write whose lock is busy
  // or cannot be had is refused before anything is sent. none: a context
  // that keeps no locks (an in-process test), and no lock is taken.
  RunLocks* locks = nullptr;
  // The approved list; none: every file that converts may be written.
  const ApprovedList* approved = nullptr;
  // Where the run's record goes when it ends; none: no record.
  RunHistory* history = nullptr;
};

struct RunOutcome {
  int exit_code = 0;
  RunResult result;
  // What the run showed and logged: its result text, reason and target, and
  // the last result text a front-end keeps (RunReport::last_result_text).
  RunReport report;
};

// The log block's lines 1 to 3, the file's path, the check or the module's
// lines, the result line, then the lines this run adds after the designed
// ones: "reason : ..." (a run that did not write the firmware), "note : ..."
// (a write that could not be verified), "warning : ..." for each warning,
// "allowed : ..." for each check let by, "target : ADDR:PORT rack R pos P",
// "sha256 : <image>" (a file that was decoded), "duration : S.s s" (the run
// without the time its question and boxes waited for the person) and, when
// they waited, "waited : S.s s".
// Every value is logged through LogSafeText. Then the run's record goes to
// the history.
RunOutcome RunFlash(const FlashJob& job, RunFrontEnd& front, const RunContext& context);

// The run's end in one line, for standard error: "Firmware write failed
// (127.0.0.1:61682 rack 0 pos 3): module 0:3 refused block 17 of 328 (answer
// 0x15)"; "Firmware write successful (127.0.0.1:61682 rack 0 pos 0)".
std::string RunSummaryLine(const RunReport& report);

}  // namespace zentor
