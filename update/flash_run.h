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
#include "plccom/link_services.h"
#include "update/message_boxes.h"
#include "update/run_log.h"
#include "update/run_report.h"

namespace zentor {

// What one FLASH run needs. The window and an unattended zentor run always
// use the Ethernet link with station "0"; a command-line front-end may name
// another link description (a serial port with its rate, or the USB link).
struct FlashJob {
  std::string file_text;  // the file box: a bare name or a path
  std::string address;    // the address box, unchanged (the data text of the link)
  uint16_t port = 0;      // 0 keeps the link's default port
  uint8_t rack = 0;
  uint8_t position = 0;
  // No confirmation and no result box; the three check boxes still show.
  bool unattended = false;
  // The window caption: the log header and the title of every box.
  std::string caption;
  // The link description: "E" Ethernet, "U" USB, or a serial port ("COM1").
  std::string link = "E";
  std::string station = "0";
};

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
  // Asked between two exchanges with the module; true stops the run there.
  virtual bool CancelRequested() { return false; }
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
};

struct RunOutcome {
  int exit_code = 0;
  RunResult result;
};

RunOutcome RunFlash(const FlashJob& job, RunFrontEnd& front, const RunContext& context);

}  // namespace zentor
