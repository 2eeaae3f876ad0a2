#pragma once

// What every zentor-tool command shares: the program's services (handed in
// by main, so a test runs a command in-process on its own doubles), the
// reading of a command's options with CLI11, the exit-code table of the help
// texts, and the printable form of a text.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/line_file.h"
#include "base/log_store.h"
#include "base/open_file_limit.h"
#include "base/run_lock.h"
#include "plccom/link_services.h"
#include "update/run_history.h"

namespace zentor {
struct CpmLink;
}  // namespace zentor

namespace zentor::tool {

// What a command takes from the program.
struct ToolContext {
  ToolContext(const LinkServices& link_services, Clock& system_clock)
      : links(link_services), clock(system_clock) {}

  const LinkServices& links;
  Clock& clock;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Standard error is a terminal: a progress bar instead of plain lines.
  bool err_is_terminal = false;
  // Standard input, and whether a person types on it (a terminal): a command
  // asks its question only there.
  std::FILE* in = stdin;
  bool in_is_terminal = false;
  // Where a bare firmware name is looked for after the current folder, in
  // order; the log file a flash appends to unless --log names another.
  std::vector<std::string> firmware_folders;
  std::string log_path;
  // The second line of a run's log block, e.g. "zentor-tool {ver. 1.0.3.16}".
  std::string caption;
  // The date and time line of a log block; the start time of a report record.
  std::function<std::string()> local_time;
  std::function<std::string()> start_time;
  // Interruptions (SIGINT, SIGTERM) so far.
  std::function<int()> interrupts;
  // From this call on, interruptions are counted instead of ending the
  // program (none: as they were); a command that reads first calls it where
  // its writes begin.
  std::function<void()> count_interrupts;
  // Why a serial port or the USB driver cannot serve; "" when it can.
  std::function<std::string(const CpmLink&)> link_problem;
  // One run per module at a time, shared with the zentor program; none: no
  // lock is taken.
  RunLocks* locks = nullptr;
  // The history of writes (beside the log unless --history names another),
  // who writes it, and the system's file of lines for it; no opener: no
  // history.
  std::string history_path;
  HistoryOrigin history_origin;
  std::function<std::unique_ptr<LineFile>(const std::string& path)> open_line_file;
  // Where the flash log's blocks go whole (none: line by line).
  LogStore* log_store = nullptr;
  // The system's limit of open files, raised before many channels are worked
  // at once (none: no limit is known, every channel asked is worked).
  OpenFileLimit* open_files = nullptr;
};

// The exit codes as every help text lists them.
extern const char* const kExitStatusHelp;

// Reads args (what follows the command's name) into the options added to
// app. Nothing when the command should go on; otherwise the exit code: 0
// after the help text on out (-h, --help), 64 after a usage error, said on
// err with the command's name and a pointer to its help.
std::optional<int> ParseCommand(CLI::App& app, const std::string& command,
                                std::span<const std::string> args, const char* help,
                                const ToolContext& context);

// A usage error of the command (empty: of zentor-tool itself), said on err
// with one line that points to the command's help; returns 64.
int UsageError(const ToolContext& context, const std::string& command, const std::string& error);

// The text with every byte outside printable ASCII shown as \xNN.
std::string Printable(std::string_view text);

// A path the same way, except that the system's own separator stays as it is
// (a backslash on Windows).
std::string PrintablePath(std::string_view path);

}  // namespace zentor::tool
