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
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/trace.h"
#include "platform/data_places.h"
#include "platform/interrupt_signals.h"
#include "platform/local_time.h"
#include "platform/locked_line_file.h"
#include "platform/log_store.h"
#include "platform/system_link_services.h"
#include "platform/program_path.h"
#include "platform/run_lock.h"
#include "platform/standard_streams.h"
#include "platform/system_clock.h"
#include "platform/user_host.h"
#include "base/version_info.h"
#include "shell/command_line.h"
#include "shell/flash_job.h"
#include "shell/unattended_run.h"
#include "shell/window/log_text.h"
#include "shell/window/main_window.h"
#include "shell/window/message_dialogs.h"
#include "update/file_search.h"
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

bool InterruptRequested() { return InterruptSignalCount() > 0; }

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

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream never lends its
  // number to the log, and a reader of standard error that went away never
  // ends a run in the middle of the blocks.
  PrepareStandardStreams();
  // Before anything can take long: a signal from now on stops a run at its
  // next safe point instead of killing the program in the middle of it; a
  // second one ends the run at once, still with its result in the log.
  CountInterruptSignals();
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool headless = !HasDisplay();
  std::string program_path = ProgramPath().string();
  if (program_path.empty()) program_path = ExpandFileName(arguments.empty() ? "" : arguments[0]);
  const DataPlaces places = FindDataPlaces(program_path, SystemPlaces());
  std::vector<std::string> firmware_folders;
  for (const auto& folder : places.firmware_folders) firmware_folders.push_back(folder.string());

  switch (FindInfoSwitch(arguments)) {
    case InfoSwitch::kHelp:
      std::printf("%s", LongHelpText(DescribeDataPlaces(places)).c_str());
      return exit_code::kSuccess;
    case InfoSwitch::kVersion:
      std::printf("%s\n", VersionLine("zentor", program_path).c_str());
      return exit_code::kSuccess;
    case InfoSwitch::kNone:
      break;
  }

  ModeScan mode;
  bool automat = false;
  ScanCommandLine(arguments, mode, automat);

  if (headless && !automat) {
    return NoDisplay(mode, "neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  // An unattended run that shows no box has no use for a display, so it
  // never waits on one (nor fails on one that is gone).
  bool no_boxes = headless || (automat && mode.no_box);
  PlatformChoice platforms;
  if (no_boxes) {
    qputenv("QT_QPA_PLATFORM", kHeadlessPlatform);
  } else {
    platforms = ChoosePlatforms();
    qputenv("QT_QPA_PLATFORM", platforms.platforms);
  }
  qInstallMessageHandler(TraceQtMessage);

  int result = exit_code::kSuccess;
  {
    // The toolkit sees only the program name: the switches are the program's.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    if (!no_boxes && !DisplayOpened(platforms)) {
      if (!automat) {
        return NoDisplay(mode, "the display named by DISPLAY or WAYLAND_DISPLAY cannot be opened");
      }
      no_boxes = true;
    }
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kDesignedCaption));
    // An unattended run has no window whose closing should end anything.
    app.setQuitOnLastWindowClosed(false);

    std::string folder_error;
    if (!MakeDataFolders(places, &folder_error)) TraceF("zentor: %s", folder_error.c_str());
    LogFile log;
    log.SetWarning(PrintWarning);
    log.SetStore(&SystemLogStore());
    log.Open(places.log_file.string());
    // A list in the settings folder switches the approved list on.
    const std::optional<ApprovedList> approved =
        LoadApprovedList(places.settings_file.parent_path() / kApprovedListName, true);
    const LinkServices links = SystemLinkServices();
    FileRunLocks locks(RunLockFolder());
    LockedLineFile history_file((places.log_file.parent_path() / kHistoryFileName).string());
    RunHistory history(history_file,
                       {HostName(), UserName(), "zentor", GetVersionText(program_path, true, true),
                        IsoUtcTime},
                       PrintWarning);
    DialogBoxes dialog_boxes;
    MainWindow* window = nullptr;

    // After an interrupt, a box that waits for OK is closed, so the run goes
    // on to its safe point, and the window closes once its run has stopped.
    QTimer interrupt_watch;
    QObject::connect(&interrupt_watch, &QTimer::timeout, [&window] {
      if (!InterruptRequested()) return;
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
      if (window != nullptr) window->Interrupt();
      // The signal woke the run's waits before the window was told; now
      // that it is, a wait of the window's run ends at once too.
      SystemClock().Wake();
    });
    interrupt_watch.start(kInterruptPollMs);

    try {
      if (automat) {
        QGuiApplication::setApplicationDisplayName(
            QString::fromStdString(WindowCaption(program_path)));
        UnattendedIo io;
        io.boxes = no_boxes ? nullptr : &dialog_boxes;
        io.out = stdout;
        io.err = stderr;
        io.err_is_terminal = ::isatty(STDERR_FILENO) != 0;
        io.interrupted = InterruptRequested;
        io.interrupted_again = [] { return InterruptSignalCount() >= 2; };
        const RunContext context{log,        SystemClock(), links,
                                 firmware_folders, LocaleTime, &locks,
                                 approved ? &*approved : nullptr, &history};
        result = RunUnattended(program_path, places.settings_file.string(), arguments, io, context);
      } else {
        MainWindowEnv env;
        env.program_path = program_path;
        env.settings_path = places.settings_file.string();
        env.firmware_folders = firmware_folders;
        env.arguments = arguments;
        env.log = &log;
        env.clock = &SystemClock();
        env.link_services = links;
        env.local_time = LocaleTime;
        env.locks = &locks;
        env.approved = approved ? &*approved : nullptr;
        env.history = &history;
        MainWindow main_window(std::move(env));
        window = &main_window;
        app.setQuitOnLastWindowClosed(true);
        main_window.show();
        QApplication::exec();
        window = nullptr;
        result = main_window.LastExitCode();
        if (InterruptRequested()) result = exit_code::kInterrupted;
      }
    } catch (const std::exception& error) {
      window = nullptr;
      if (automat) {
        // Nothing stops an unattended run without saying so and why.
        std::fprintf(stderr, "zentor: Firmware write failed: stopped by an error: %s\n",
                     LogSafeText(error.what()).c_str());
        result = exit_code::kNotWritten;
      }
      if (!no_boxes) dialog_boxes.Show({BoxKind::kError, error.what(), ApplicationTitle()});
    } catch (...) {
      window = nullptr;
      if (automat) {
        std::fprintf(stderr, "zentor: Firmware write failed: stopped by an error\n");
        result = exit_code::kNotWritten;
      }
      if (!no_boxes) dialog_boxes.Show({BoxKind::kError, "", ApplicationTitle()});
    }
    log.Close();
  }
  return result;
}
