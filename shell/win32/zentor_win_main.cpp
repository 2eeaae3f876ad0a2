// Program entry and composition root on Windows: opens the log beside the
// program and puts the system's clock, links and boxes together; then either
// runs the unattended FLASH the command line asks for, without a window, or
// shows the window until it closes. The exit status is the code of the last
// run.

// windows.h first: shellapi.h builds on its definitions.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/trace.h"
#include "programs/program_start.h"
#include "programs/window_text.h"
#include "shell/command_line.h"
#include "shell/flash_job.h"
#include "shell/unattended_run.h"
#include "shell/win32/main_dialog.h"
#include "shell/win32/win32_boxes.h"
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
  for (int i = 0; i < count; ++i) arguments.push_back(WindowText().Narrow(wide[i]));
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

// "--help" and "--version" answer at once: on the console when there is
// one, else in a box. Nothing when neither is asked.
std::optional<int> AnswerInfoSwitch(const std::vector<std::string>& arguments,
                                    const ProgramStart& start) {
  const InfoSwitch info = FindInfoSwitch(arguments);
  if (info == InfoSwitch::kNone) return std::nullopt;
  const std::string text = info == InfoSwitch::kHelp ? LongHelpText(start.places_text())
                                                     : start.VersionLine() + "\n";
  const ConsoleStreams console = JoinConsole();
  if (console.out != nullptr) {
    std::fputs(text.c_str(), console.out);
    std::fflush(console.out);
  } else {
    Win32Boxes(WindowText()).Show({BoxKind::kHelp, text, kDesignedCaption});
  }
  return exit_code::kSuccess;
}

// No window: the boxes stand alone (none with /NOBOX); the progress and the
// run's last line go to a console when there is one.
int RunUnattendedStart(const RunServices& run, const ConsoleStreams& console, Win32Boxes& boxes) {
  UnattendedIo io;
  io.boxes = &boxes;
  io.out = console.out;
  io.err = console.err;
  io.err_is_terminal = console.err_is_console;
  io.interrupted = [] { return ProgramStart::InterruptCount() > 0; };
  io.interrupted_again = [] { return ProgramStart::InterruptCount() >= 2; };
  return RunUnattended(run.start.program_path(), run.start.settings_path(), run.arguments, io,
                       run.Context(ProgramStart::LocalDateTimeLine));
}

int RunWindow(const RunServices& run, std::string& title) {
  MainDialogEnv env;
  env.program_path = run.start.program_path();
  env.settings_path = run.start.settings_path();
  env.arguments = run.arguments;
  TakeRunContext(run.Context(ProgramStart::LocalDateTimeLine), env);
  env.text = &WindowText();
  env.quit_on_close = true;
  MainDialog dialog(std::move(env));
  if (!dialog.Created()) {
    // Windows always has a desktop; a system that lets no window open (Wine
    // without a display, a service session) is treated as none.
    const ConsoleStreams console = JoinConsole();
    if (console.err != nullptr) {
      std::fprintf(console.err,
                   "zentor: no window can open here.\nFor an unattended run give /ZPK, /IP, "
                   "/RACK and /POS followed by /AUTOMAT; /? lists the switches.\n");
    }
    return exit_code::kNoDisplay;
  }
  title = WindowCaption(run.start.program_path());
  dialog.Show();
  MainDialog::RunMessageLoop(dialog.Window());
  return dialog.LastExitCode();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::vector<std::string> arguments = CommandLineArguments();
  ProgramStart start("zentor", arguments.empty() ? "" : arguments[0]);
  ModeScan mode;
  bool automat = false;
  ScanCommandLine(arguments, mode, automat);
  if (auto code = AnswerInfoSwitch(arguments, start)) return *code;

  if (const DataFoldersResult made = start.MakeDataFolders(); !made.ok()) {
    TraceF("zentor: %s", made.detail.c_str());
  }
  LogFile log;
  start.OpenLog(log);
  // A list in the settings folder switches the approved list on.
  const std::optional<ApprovedList> approved = start.SettingsApprovedList();
  // The window's warning goes to the trace, as it has no console; an
  // unattended run says it on the console's standard error.
  std::FILE* warning_stream = nullptr;
  RunHistory history(start.history_file(), start.history_origin(),
                     [&warning_stream](const std::string& warning) {
                       TraceF("zentor: warning: %s", warning.c_str());
                       if (warning_stream != nullptr) {
                         std::fprintf(warning_stream, "zentor: warning: %s\n", warning.c_str());
                         std::fflush(warning_stream);
                       }
                     });
  const RunServices run{start, arguments, log, approved, history};
  Win32Boxes boxes(WindowText());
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
    ProgramStart::CountInterrupts();
  }

  try {
    if (automat) {
      title = WindowCaption(start.program_path());
      result = RunUnattendedStart(run, console, boxes);
    } else {
      result = RunWindow(run, title);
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
