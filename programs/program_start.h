#pragma once

// The start-up the three programs (zentor, the Windows zentor.exe and
// zentor-tool) share, so that they agree on where things are: the standard
// streams made safe and the C library's locale set before anything else, the
// program's own file and from it the places of the settings, the log, the
// history of writes and the firmware folders; then, when a program asks for
// them, its data folders, its log, the run locks every program takes, the
// history file and the interrupt count. Each main makes one ProgramStart
// first and hands what it holds to its runs; what a program does with it,
// and when it counts interruptions, stays the main's.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/line_file.h"
#include "base/log_store.h"
#include "base/open_file_limit.h"
#include "base/run_lock.h"
#include "fwfile/approved_list.h"
#include "platform/data_places.h"
#include "plccom/link_services.h"
#include "update/flash_run.h"
#include "update/run_history.h"
#include "update/run_log.h"

namespace zentor {

struct CpmLink;

class ProgramStart {
 public:
  // name is the program's ("zentor", "zentor-tool"): its history records
  // and its version line carry it. first_argument names the program file
  // when the system cannot tell where it is.
  ProgramStart(std::string name, std::string_view first_argument);
  ~ProgramStart();
  ProgramStart(const ProgramStart&) = delete;
  ProgramStart& operator=(const ProgramStart&) = delete;

  const std::string& program_path() const { return program_path_; }
  const std::vector<std::string>& firmware_folders() const { return firmware_folders_; }
  const std::string& settings_path() const { return settings_path_; }
  const std::string& log_path() const { return log_path_; }
  // Beside the log.
  const std::string& history_path() const { return history_path_; }
  // The places and the rule that chose them, as lines for --help.
  const std::string& places_text() const { return places_text_; }
  // The line --version prints.
  std::string VersionLine() const;
  // The version of the record the program file carries, with its release
  // and build, as --version says it.
  std::string VersionText() const;

  // Creates the folders of the settings and the log that do not exist yet.
  DataFoldersResult MakeDataFolders() const;
  // Opens log at log_path() on the system's store.
  void OpenLog(LogFile& log) const;
  // The approved list in the settings folder, whose presence switches the
  // list on; nothing when there is none.
  std::optional<ApprovedList> SettingsApprovedList() const;

  // From now on an interruption (SIGINT, SIGTERM, Ctrl+C) is counted for the
  // runs to ask at their safe points instead of ending the program.
  static void CountInterrupts();
  static int InterruptCount();

  static Clock& clock();
  // The limit of open files, raised by the commands that work many channels
  // at once.
  static OpenFileLimit& open_files();
  // The system's links; they live as long as this start.
  const LinkServices& links() const { return links_; }
  static LogStore& log_store();
  // The run locks of the machine, the same for every program.
  RunLocks& locks() { return *locks_; }
  // The history file at history_path().
  LineFile& history_file() { return *history_file_; }
  HistoryOrigin history_origin() const;
  // A history file at another path.
  static std::unique_ptr<LineFile> OpenLineFile(const std::string& path);
  // Now as the user reads a date and time (the log's date line), and as ISO
  // 8601 local time with its offset (a record's start).
  static std::string LocalDateTimeLine();
  static std::string IsoLocalTime();
  // Whether the stream is a terminal (a console on Windows).
  static bool IsTerminal(std::FILE* stream);
  // What keeps the link of cpm from working on this machine (a serial port
  // that is missing, no USB driver); empty when nothing does.
  static std::string LinkProblem(const CpmLink& cpm);

 private:
  std::string name_;
  std::string program_path_;
  std::vector<std::string> firmware_folders_;
  std::string settings_path_;
  std::string log_path_;
  std::string history_path_;
  std::string places_text_;
  std::unique_ptr<DataPlaces> places_;
  LinkServices links_;
  std::unique_ptr<RunLocks> locks_;
  std::unique_ptr<LineFile> history_file_;
};

// What a program's runs are given once its start holds the log, the
// approved list and the history of writes.
struct RunServices {
  ProgramStart& start;
  const std::vector<std::string>& arguments;
  LogFile& log;
  const std::optional<ApprovedList>& approved;
  RunHistory& history;

  // A run's context: the start's links, firmware folders and run locks, the
  // machine's clock, and this log, approved list and history; local_time
  // gives the log's date and time line.
  RunContext Context(std::function<std::string()> local_time) const;
};

}  // namespace zentor
