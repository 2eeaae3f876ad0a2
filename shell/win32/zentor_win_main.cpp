// Program entry and composition root on Windows: opens the log beside the
// program and puts the system's clock, links and boxes together; then either
// runs the unattended FLASH the command line asks for, without a window, or
// shows the window until it closes. The exit status is the code of the last
// run.

// windows.h first: shellapi.h builds on its definitions.
#include <windows.h>

#include <shellapi.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/path_text.h"
#include "base/trace.h"
#include "platform/data_places.h"
#include "platform/interrupt_signals.h"
#include "platform/local_time.h"
#include "platform/locked_line_file.h"
#include "platform/log_store.h"
#include "platform/program_path.h"
#include "platform/run_lock.h"
#include "platform/standard_streams.h"
#include "platform/system_clock.h"
#include "base/version_info.h"
#include "platform/system_link_services.h"
#include "platform/user_host.h"
#include "platform/windows_text.h"
#include "shell/command_line.h"
#include "shell/flash_job.h"
#include "shell/unattended_run.h"
#include "shell/win32/main_dialog.h"
#include "shell/win32/win32_boxes.h"
#include "update/file_search.h"
#include "update/run_log.h"

namespace {

using namespace zentor;

// The command line as the system splits it (quotes and backslashes as
// CommandLineToArgvW reads them), each argument in the ANSI code page, as
// the core holds text.
std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(AnsiFromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

bool HandleUsable(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Where texts for a person at a console go. A windowed program has no
// console of its own: its standard streams work when the starter passed it
// handles (a redirection, a pipe), or once it joins the console of the
// program that started it (a command prompt). Without either the streams
// stay unused.
struct ConsoleStreams {
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  bool err_is_console = false;
};

// Joins the console of the program that started this one (a command prompt,
// a batch script) also when both streams were handed over: only a process on
// a console receives its Ctrl+C, Ctrl+Break and closing events, so a batch
// run with its output redirected can be interrupted too. The streams that
// were handed over stay as they were.
ConsoleStreams JoinConsole() {
  ConsoleStreams streams;
  const bool handed_out = HandleUsable(STD_OUTPUT_HANDLE);
  const bool handed_err = HandleUsable(STD_ERROR_HANDLE);
  const HANDLE given_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE given_err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (handed_out) ::SetStdHandle(STD_OUTPUT_HANDLE, given_out);
    if (handed_err) ::SetStdHandle(STD_ERROR_HANDLE, given_err);
    if (!handed_out && std::freopen("CONOUT$", "w", stdout) != nullptr) streams.out = stdout;
    if (!handed_err && std::freopen("CONOUT$", "w", stderr) != nullptr) streams.err = stderr;
  }
  if (handed_out) streams.out = stdout;
  if (handed_err) streams.err = stderr;
  if (streams.err != nullptr) {
    streams.err_is_console = ::GetFileType(::GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR ||
                             !handed_err;
  }
  return streams;
}

class ModeScan final : public CommandLineTarget {
 public:
  void ShowHelp() override {}
  void SetFlashFile(const std::string&) override {}
  void SetIpAddress(const std::string&) override {}
  void SetPort(const std::string&) override {}
  void SetRack(const std::string&) override {}
  void SetPosition(const std::string&) override {}
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  PrepareStandardStreams();
  // The C library's multibyte conversion, which the core's paths go
  // through, follows the system's ANSI code page.
  std::setlocale(LC_CTYPE, "");
  const std::vector<std::string> arguments = CommandLineArguments();
  ModeScan mode;
  bool automat = false;
  ScanCommandLine(arguments, mode, automat);

  std::string program_path = PathText(ProgramPath());
  if (program_path.empty()) program_path = ExpandFileName(arguments.empty() ? "" : arguments[0]);
  const DataPlaces places = FindDataPlaces(std::filesystem::path(program_path), SystemPlaces());
  std::vector<std::string> firmware_folders;
  for (const auto& folder : places.firmware_folders) firmware_folders.push_back(PathText(folder));

  // "--help" and "--version" answer at once: on the console when there is
  // one, else in a box.
  if (const InfoSwitch info = FindInfoSwitch(arguments); info != InfoSwitch::kNone) {
    const std::string text = info == InfoSwitch::kHelp
                                 ? LongHelpText(DescribeDataPlaces(places))
                                 : VersionLine("zentor", program_path) + "\n";
    const ConsoleStreams console = JoinConsole();
    if (console.out != nullptr) {
      std::fputs(text.c_str(), console.out);
      std::fflush(console.out);
    } else {
      Win32Boxes(SystemWideText()).Show({BoxKind::kHelp, text, kDesignedCaption});
    }
    return exit_code::kSuccess;
  }

  std::string folder_error;
  if (!MakeDataFolders(places, &folder_error)) TraceF("zentor: %s", folder_error.c_str());
  LogFile log;
  log.SetStore(&SystemLogStore());
  log.Open(PathText(places.log_file));
  const std::string settings_path = PathText(places.settings_file);
  // A list in the settings folder switches the approved list on.
  const std::optional<ApprovedList> approved =
      LoadApprovedList(places.settings_file.parent_path() / kApprovedListName, true);
  const LinkServices links = SystemLinkServices();
  // The same lock files as zentor-tool.exe's: two runs never write one
  // module at the same time.
  FileRunLocks locks(RunLockFolder());
  // Beside the log. The window's warning goes to the trace, as it has no
  // console; an unattended run says it on the console's standard error.
  LockedLineFile history_file(PathText(places.log_file.parent_path() / kHistoryFileName));
  std::FILE* warning_stream = nullptr;
  RunHistory history(history_file,
                     {HostName(), UserName(), "zentor", GetVersionText(program_path, true, true),
                      IsoUtcTime},
                     [&warning_stream](const std::string& warning) {
                       TraceF("zentor: warning: %s", warning.c_str());
                       if (warning_stream != nullptr) {
                         std::fprintf(warning_stream, "zentor: warning: %s\n", warning.c_str());
                         std::fflush(warning_stream);
                       }
                     });
  Win32Boxes boxes(SystemWideText());
  std::string title = kDesignedCaption;
  int result = exit_code::kSuccess;
  ConsoleStreams console;
  if (automat) {
    console = JoinConsole();
    warning_stream = console.err;
    // On the console joined above: Ctrl+C, Ctrl+Break and the console
    // closing stop the run at its next safe point, with 130, instead of
    // ending the program in the middle of a block. Started without a
    // console (no parent with one) no such event comes.
    CountInterruptSignals();
  }

  try {
    if (automat) {
      // No window: the boxes stand alone (none with /NOBOX); the progress
      // and the run's last line go to a console when there is one.
      title = WindowCaption(program_path);
      UnattendedIo io;
      io.boxes = &boxes;
      io.out = console.out;
      io.err = console.err;
      io.err_is_terminal = console.err_is_console;
      io.interrupted = [] { return InterruptSignalCount() > 0; };
      io.interrupted_again = [] { return InterruptSignalCount() >= 2; };
      const RunContext context{log,   SystemClock(), links, firmware_folders, LocalDateTimeLine,
                               &locks, approved ? &*approved : nullptr, &history};
      result = RunUnattended(program_path, settings_path, arguments, io, context);
    } else {
      MainDialogEnv env;
      env.program_path = program_path;
      env.settings_path = settings_path;
      env.firmware_folders = firmware_folders;
      env.arguments = arguments;
      env.log = &log;
      env.clock = &SystemClock();
      env.link_services = links;
      env.locks = &locks;
      env.approved = approved ? &*approved : nullptr;
      env.history = &history;
      env.local_time = LocalDateTimeLine;
      env.text = &SystemWideText();
      env.quit_on_close = true;
      MainDialog dialog(std::move(env));
      if (!dialog.Created()) {
        // Windows always has a desktop; a system that lets no window open
        // (Wine without a display, a service session) is treated as none.
        console = JoinConsole();
        if (console.err != nullptr) {
          std::fprintf(console.err,
                       "zentor: no window can open here.\nFor an unattended run give /ZPK, /IP, "
                       "/RACK and /POS followed by /AUTOMAT; /? lists the switches.\n");
        }
        result = exit_code::kNoDisplay;
      } else {
        title = WindowCaption(program_path);
        dialog.Show();
        MainDialog::RunMessageLoop(dialog.Window());
        result = dialog.LastExitCode();
      }
    }
  } catch (const std::exception& error) {
    boxes.Show({BoxKind::kError, error.what(), title});
    if (automat) result = exit_code::kNotWritten;
  } catch (...) {
    boxes.Show({BoxKind::kError, "", title});
    if (automat) result = exit_code::kNotWritten;
  }
  log.Close();
  return result;
}
