// Program entry and composition root: answers --help and --version, finds
// where the settings and the log go (beside the program in a portable folder,
// the user's XDG places when installed), opens the log and puts the system's
// clock, links, run locks, interrupt handling and boxes together; then either
// runs the unattended FLASH the command line asks for, without a window, or
// shows the window until it closes. The exit status is the code of the last
// run (130 after SIGINT or SIGTERM).

#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/trace.h"
#include "programs/program_start.h"
#include "shell/command_line.h"
#include "shell/flash_job.h"
#include "shell/unattended_run.h"
#include "shell/window/log_text.h"
#include "shell/window/main_window.h"
#include "shell/window/message_dialogs.h"
#include "update/run_log.h"

namespace {

using namespace zentor;

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

bool HasDisplay() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

constexpr char kHeadlessPlatform[] = "offscreen";

// The window platforms for the toolkit to try in turn (QT_QPA_PLATFORM): the
// ones the user named there, else those whose display is named (Wayland first
// unless the session says X11), and the headless one last. A display that
// cannot be opened, or a platform plugin that is missing, then ends in a
// headless start where the toolkit would abort.
struct PlatformChoice {
  QByteArray platforms;
  bool headless_added = false;  // the headless platform is the last resort
};

PlatformChoice ChoosePlatforms() {
  PlatformChoice choice;
  choice.platforms = qgetenv("QT_QPA_PLATFORM");
  if (choice.platforms.isEmpty()) {
    QByteArrayList names;
    if (IsSet("WAYLAND_DISPLAY")) names.push_back("wayland");
    if (IsSet("DISPLAY")) {
      names.insert(qgetenv("XDG_SESSION_TYPE") == "x11" ? 0 : names.size(), "xcb");
    }
    choice.platforms = names.join(';');
  }
  if (!choice.platforms.split(';').contains(kHeadlessPlatform)) {
    choice.platforms += QByteArray(";") + kHeadlessPlatform;
    choice.headless_added = true;
  }
  return choice;
}

// Whether the toolkit opened a display, once it has started.
bool DisplayOpened(const PlatformChoice& choice) {
  return !choice.headless_added ||
         QGuiApplication::platformName() != QLatin1String(kHeadlessPlatform);
}

// Learns the mode of the run from the command line before the toolkit starts.
class ModeScan final : public CommandLineTarget {
 public:
  void ShowHelp() override { ++help_count; }
  void SetFlashFile(const std::string&) override {}
  void SetIpAddress(const std::string&) override {}
  void SetPort(const std::string&) override {}
  void SetRack(const std::string&) override {}
  void SetPosition(const std::string&) override {}
  void SetNoBox() override { no_box = true; }
  int help_count = 0;
  bool no_box = false;
};

constexpr int kInterruptPollMs = 100;

bool InterruptRequested() { return ProgramStart::InterruptCount() > 0; }

void PrintWarning(const std::string& warning) {
  std::fprintf(stderr, "zentor: warning: %s\n", warning.c_str());
  std::fflush(stderr);
}

// An interactive start without a display: the help when it was asked for
// (all there is to show), else why the window cannot open.
int NoDisplay(const ModeScan& mode, const char* reason) {
  if (mode.help_count > 0) {
    for (int i = 0; i < mode.help_count; ++i) std::printf("%s\n", HelpText().c_str());
    return exit_code::kSuccess;
  }
  std::fprintf(stderr,
               "zentor: no display (%s), so the window cannot open.\nFor an unattended run "
               "give /ZPK, /IP, /RACK and /POS followed by /AUTOMAT; /? lists the switches.\n",
               reason);
  return exit_code::kNoDisplay;
}

// The toolkit's own messages are developer output, like the trace lines.
void TraceQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const QByteArray text = message.toLocal8Bit();
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", text.constData());
    std::abort();
  }
  TraceF("Qt: %s", text.constData());
}

// The application's title, which start-up extends with the version; the
// standard error box carries it.
std::string ApplicationTitle() { return QGuiApplication::applicationDisplayName().toStdString(); }

std::string LocaleTime() {
  return FormatLogDateTime(QDateTime::currentDateTime(), QLocale::system()).toStdString();
}

// "--help" and "--version" answer at once; nothing when neither is asked.
std::optional<int> AnswerInfoSwitch(const std::vector<std::string>& arguments,
                                    const ProgramStart& start) {
  switch (FindInfoSwitch(arguments)) {
    case InfoSwitch::kHelp:
      std::printf("%s", LongHelpText(start.places_text()).c_str());
      return exit_code::kSuccess;
    case InfoSwitch::kVersion:
      std::printf("%s\n", start.VersionLine().c_str());
      return exit_code::kSuccess;
    case InfoSwitch::kNone:
      break;
  }
  return std::nullopt;
}

// What the start is: unattended or not, with boxes or without, and the
// window platforms the toolkit is to try.
struct StartMode {
  ModeScan scan;
  bool automat = false;
  bool no_boxes = false;
  PlatformChoice platforms;
};

// Learns the mode from the command line and tells the toolkit its
// platforms; the exit code when an interactive start has no display.
std::optional<int> ChooseMode(const std::vector<std::string>& arguments, StartMode& mode) {
  ScanCommandLine(arguments, mode.scan, mode.automat);
  const bool headless = !HasDisplay();
  if (headless && !mode.automat) {
    return NoDisplay(mode.scan, "neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  // An unattended run that shows no box has no use for a display, so it
  // never waits on one (nor fails on one that is gone).
  mode.no_boxes = headless || (mode.automat && mode.scan.no_box);
  if (mode.no_boxes) {
    qputenv("QT_QPA_PLATFORM", kHeadlessPlatform);
  } else {
    mode.platforms = ChoosePlatforms();
    qputenv("QT_QPA_PLATFORM", mode.platforms.platforms);
  }
  return std::nullopt;
}

int RunUnattendedStart(const RunServices& run, const StartMode& mode, DialogBoxes& boxes) {
  QGuiApplication::setApplicationDisplayName(
      QString::fromStdString(WindowCaption(run.start.program_path())));
  UnattendedIo io;
  io.boxes = mode.no_boxes ? nullptr : &boxes;
  io.out = stdout;
  io.err = stderr;
  io.err_is_terminal = ::isatty(STDERR_FILENO) != 0;
  io.interrupted = InterruptRequested;
  io.interrupted_again = [] { return ProgramStart::InterruptCount() >= 2; };
  return RunUnattended(run.start.program_path(), run.start.settings_path(), run.arguments, io,
                       run.Context(LocaleTime));
}

int RunWindow(const RunServices& run, QApplication& app, MainWindow*& window) {
  MainWindowEnv env;
  env.program_path = run.start.program_path();
  env.settings_path = run.start.settings_path();
  env.arguments = run.arguments;
  TakeRunContext(run.Context(LocaleTime), env);
  MainWindow main_window(std::move(env));
  window = &main_window;
  app.setQuitOnLastWindowClosed(true);
  main_window.show();
  QApplication::exec();
  window = nullptr;
  if (InterruptRequested()) return exit_code::kInterrupted;
  return main_window.LastExitCode();
}

// After an interrupt, a box that waits for OK is closed, so the run goes on
// to its safe point, and the window closes once its run has stopped.
void WatchInterrupts(QTimer& watch, MainWindow* const& window) {
  QObject::connect(&watch, &QTimer::timeout, [&window] {
    if (!InterruptRequested()) return;
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
    if (window != nullptr) window->Interrupt();
    // The signal woke the run's waits before the window was told; now that
    // it is, a wait of the window's run ends at once too.
    ProgramStart::clock().Wake();
  });
  watch.start(kInterruptPollMs);
}

// Nothing stops an unattended run without saying so and why; a window start
// shows the error in a box.
int RunStoppedByError(const StartMode& mode, DialogBoxes& boxes, const char* what) {
  int result = exit_code::kSuccess;
  if (mode.automat) {
    if (what != nullptr) {
      std::fprintf(stderr, "zentor: Firmware write failed: stopped by an error: %s\n",
                   LogSafeText(what).c_str());
    } else {
      std::fprintf(stderr, "zentor: Firmware write failed: stopped by an error\n");
    }
    result = exit_code::kNotWritten;
  }
  if (!mode.no_boxes) {
    boxes.Show({BoxKind::kError, what != nullptr ? what : "", ApplicationTitle()});
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  ProgramStart start("zentor", arguments.empty() ? "" : arguments[0]);
  // Before anything can take long: a signal from now on stops a run at its
  // next safe point instead of killing the program in the middle of it; a
  // second one ends the run at once, still with its result in the log.
  ProgramStart::CountInterrupts();
  if (auto code = AnswerInfoSwitch(arguments, start)) return *code;
  StartMode mode;
  if (auto code = ChooseMode(arguments, mode)) return *code;
  qInstallMessageHandler(TraceQtMessage);

  // The toolkit sees only the program name: the switches are the program's.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  if (!mode.no_boxes && !DisplayOpened(mode.platforms)) {
    if (!mode.automat) {
      return NoDisplay(mode.scan, "the display named by DISPLAY or WAYLAND_DISPLAY cannot be opened");
    }
    mode.no_boxes = true;
  }
  QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kDesignedCaption));
  // An unattended run has no window whose closing should end anything.
  app.setQuitOnLastWindowClosed(false);

  if (const DataFoldersResult made = start.MakeDataFolders(); !made.ok()) {
    TraceF("zentor: %s", made.detail.c_str());
  }
  LogFile log;
  log.SetWarning(PrintWarning);
  start.OpenLog(log);
  // A list in the settings folder switches the approved list on.
  const std::optional<ApprovedList> approved = start.SettingsApprovedList();
  RunHistory history(start.history_file(), start.history_origin(), PrintWarning);
  const RunServices run{start, arguments, log, approved, history};
  DialogBoxes dialog_boxes;
  MainWindow* window = nullptr;
  QTimer interrupt_watch;
  WatchInterrupts(interrupt_watch, window);

  int result = exit_code::kSuccess;
  try {
    result = mode.automat ? RunUnattendedStart(run, mode, dialog_boxes)
                          : RunWindow(run, app, window);
  } catch (const std::exception& error) {
    window = nullptr;
    result = RunStoppedByError(mode, dialog_boxes, error.what());
  } catch (...) {
    window = nullptr;
    result = RunStoppedByError(mode, dialog_boxes, nullptr);
  }
  log.Close();
  return result;
}
