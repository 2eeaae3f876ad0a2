#pragma once

// What a window of the zentor program takes from the program's main, the
// same for every toolkit; tests pass their own folder, clock, links, log and
// boxes.

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run_lock.h"
#include "fwfile/approved_list.h"
#include "plccom/link_services.h"
#include "update/flash_run.h"
#include "update/message_boxes.h"
#include "update/run_history.h"
#include "update/run_log.h"

namespace zentor {

// log and clock must be set.
struct WindowEnv {
  // Full path of the program file, which carries the version record.
  std::string program_path;
  // The settings file read at start-up and written at closing.
  std::string settings_path;
  // The folders of the firmware list in the order they are read; a bare
  // file name is looked for in them too (see ResolveFirmwareFile).
  std::vector<std::string> firmware_folders;
  // The command line, element 0 being the program path.
  std::vector<std::string> arguments;
  LogSink* log = nullptr;
  Clock* clock = nullptr;
  LinkServices link_services;
  // Where the boxes go; none: the window's own boxes, owned by the window.
  MessageBoxes* boxes = nullptr;
  // The log header's date and time line; none: the user's locale.
  std::function<std::string()> local_time;
  // One run per module at a time; none: no lock is taken.
  RunLocks* locks = nullptr;
  // The approved list; none: every file that converts may be written.
  const ApprovedList* approved = nullptr;
  // Where every FLASH run's record goes; none: no record.
  RunHistory* history = nullptr;
};

// The env's firmware folders, log, clock, links, date line, run locks,
// approved list and history: those of the run context.
inline void TakeRunContext(const RunContext& context, WindowEnv& env) {
  env.firmware_folders = context.firmware_folders;
  env.log = &context.log;
  env.clock = &context.clock;
  env.link_services = context.links;
  env.local_time = context.local_time;
  env.locks = context.locks;
  env.approved = context.approved;
  env.history = context.history;
}

// The window's designed client size at 96 pixels per inch.
inline constexpr int kClientWidth = 424;
inline constexpr int kClientHeight = 193;

}  // namespace zentor
