// Program entry: opens the log beside the program, builds the window (which
// runs FLASH at once when the command line asks for an unattended run), runs
// the window until it closes in interactive use, and returns the result code
// of the last run as the exit status.

#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/trace.h"
#include "platform/program_path.h"
#include "platform/posix_link_services.h"
#include "platform/system_clock.h"
#include "shell/command_line.h"
#include "shell/file_search.h"
#include "shell/frm_zentor.h"
#include "shell/run_state.h"
#include "shell/window_helpers.h"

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
  void SetRack(int32_t) override {}
  void SetPosition(int32_t) override {}
  int help_count = 0;
};

// An interactive start without a display: the help when it was asked for
// (all there is to show), else why the window cannot open.
int NoDisplay(const ModeScan& mode, const char* reason) {
  if (mode.help_count > 0) {
    for (int i = 0; i < mode.help_count; ++i) std::printf("%s\n", HelpText().c_str());
    return kResultOk;
  }
  std::fprintf(stderr,
               "zentor: no display (%s), so the window cannot open.\nFor an unattended run "
               "give /ZPK, /IP, /RACK and /POS followed by /AUTOMAT; /? lists the switches.\n",
               reason);
  return kResultNoDisplay;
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool headless = !HasDisplay();

  ModeScan mode;
  bool automat = false;
  ScanCommandLine(arguments, mode, automat);

  if (headless && !automat) {
    return NoDisplay(mode, "neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  PlatformChoice platforms;
  if (headless) {
    qputenv("QT_QPA_PLATFORM", kHeadlessPlatform);
    SetHeadlessBoxes(true);
  } else {
    platforms = ChoosePlatforms();
    qputenv("QT_QPA_PLATFORM", platforms.platforms);
  }
  qInstallMessageHandler(TraceQtMessage);

  RunState& state = TheRunState();
  {
    // The toolkit sees only the program name: the switches are the program's.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    if (!DisplayOpened(platforms)) {
      if (!automat) {
        return NoDisplay(mode, "the display named by DISPLAY or WAYLAND_DISPLAY cannot be opened");
      }
      SetHeadlessBoxes(true);
    }
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kDesignedCaption));
    // An unattended run has no window whose closing should end anything.
    app.setQuitOnLastWindowClosed(false);

    std::string program_path = ProgramPath();
    if (program_path.empty()) program_path = ExpandFileName(arguments.empty() ? "" : arguments[0]);
    state.LogFile.Open(ChangeFileExt(program_path, ".log"));

    try {
      TfrmZentorEnv env;
      env.program_path = program_path;
      env.arguments = arguments;
      env.clock = &SystemClock();
      env.link_services = PosixLinkServices();
      env.terminal_progress = automat && ::isatty(STDERR_FILENO) != 0;
      TfrmZentor form(std::move(env));
      if (!state.AutomatMode) {
        app.setQuitOnLastWindowClosed(true);
        form.show();
        QApplication::exec();
      }
    } catch (const std::exception& error) {
      ShowBox(nullptr, {BoxKind::kError, error.what(), ApplicationTitle()});
    } catch (...) {
      ShowBox(nullptr, {BoxKind::kError, "", ApplicationTitle()});
    }
    state.LogFile.Close();
  }
  return state.ResultCode;
}
