// Program entry: answers --help and --version, finds where the settings and
// the log go (beside the program in a portable folder, the user's XDG places
// when installed), opens the log, builds the window (which runs FLASH at
// once when the command line asks for an unattended run), runs the window
// until it closes in interactive use, and returns the result code of the
// last run as the exit status.

#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/trace.h"
#include "platform/data_places.h"
#include "platform/program_path.h"
#include "platform/posix_link_services.h"
#include "platform/system_clock.h"
#include "shell/command_line.h"
#include "shell/file_search.h"
#include "shell/frm_zentor.h"
#include "shell/run_state.h"
#include "shell/version_info.h"
#include "shell/window_helpers.h"

namespace {

using namespace zentor;

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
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
  std::string program_path = ProgramPath();
  if (program_path.empty()) program_path = ExpandFileName(arguments.empty() ? "" : arguments[0]);
  const DataPlaces places = FindDataPlaces(program_path, SystemPlaces());

  switch (FindInfoSwitch(arguments)) {
    case InfoSwitch::kHelp:
      std::printf("%s", LongHelpText(DescribeDataPlaces(places)).c_str());
      return kResultOk;
    case InfoSwitch::kVersion:
      std::printf("%s\n", VersionLine("zentor", program_path).c_str());
      return kResultOk;
    case InfoSwitch::kNone:
      break;
  }

  ModeScan mode;
  bool automat = false;
  ScanCommandLine(arguments, mode, automat);

  if (headless && !automat) {
    if (mode.help_count > 0) {
      // The help was asked for; it is all there is to show without a display.
      for (int i = 0; i < mode.help_count; ++i) std::printf("%s\n", HelpText().c_str());
      return kResultOk;
    }
    std::fprintf(stderr,
                 "zentor: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the "
                 "window cannot open.\nFor an unattended run give /ZPK, /IP, /RACK and /POS "
                 "followed by /AUTOMAT; /? lists the switches.\n");
    return kResultNoDisplay;
  }
  if (headless) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    SetHeadlessBoxes(true);
  }
  qInstallMessageHandler(TraceQtMessage);

  RunState& state = TheRunState();
  {
    // The toolkit sees only the program name: the switches are the program's.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kDesignedCaption));
    // An unattended run has no window whose closing should end anything.
    app.setQuitOnLastWindowClosed(false);

    std::string folder_error;
    if (!MakeDataFolders(places, &folder_error)) TraceF("zentor: %s", folder_error.c_str());
    state.LogFile.Open(places.log_file.string());

    try {
      TfrmZentorEnv env;
      env.program_path = program_path;
      env.settings_path = places.settings_file.string();
      for (const auto& folder : places.firmware_folders) {
        env.firmware_folders.push_back(folder.string());
      }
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
