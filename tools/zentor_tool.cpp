// zentor-tool: inspect and build .zpk firmware files, probe and scan a CPM,
// write firmware into one module or a whole plan of them. The program's
// composition root: the system's clock, links, signals and streams are put
// together here and handed to the commands.

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/path_text.h"
#include "platform/data_places.h"
#include "platform/interrupt_signals.h"
#include "platform/link_check.h"
#include "platform/local_time.h"
#include "platform/locked_line_file.h"
#include "platform/log_store.h"
#include "platform/open_file_limit.h"
#include "platform/program_path.h"
#include "platform/run_lock.h"
#include "platform/standard_streams.h"
#include "platform/system_clock.h"
#include "platform/terminal.h"
#include "base/version_info.h"
#include "platform/system_link_services.h"
#include "platform/user_host.h"
#include "update/cpm_link.h"
#include "tools/catalog_command.h"
#include "tools/flash_command.h"
#include "tools/history_command.h"
#include "tools/probe_command.h"
#include "tools/scan_command.h"
#include "tools/tool_args.h"
#include "tools/zpk_command.h"
#include "update/file_search.h"

namespace {

using namespace zentor;
using namespace zentor::tool;

constexpr const char* kUsage =
    "Usage: zentor-tool COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  zpk info FILE        show a .zpk file's header, identification and image\n"
    "  zpk check FILE       list every fault of a .zpk file\n"
    "  zpk pack ...         build a .zpk file from an Intel HEX or a binary file\n"
    "  probe LINK DATA PORT STATION [--module RACK:POS]\n"
    "                       connect to a CPM and show what it reports\n"
    "  scan CPM... [--racks A-B]\n"
    "                       show the identification of every module behind each\n"
    "                       CPM, CPMs in parallel\n"
    "  flash FILE --cpm CPM --module RACK:POS\n"
    "  flash --plan PLAN.csv\n"
    "                       write firmware into one module, or into every module of\n"
    "                       a plan, CPMs in parallel\n"
    "  catalog DIR...       list the .zpk files of a firmware catalog and the target\n"
    "                       of each family\n"
    "  history [--cpm CPM] [--module RACK:POS] [--since DATE] [--sha256 HASH]\n"
    "                       show the recorded writes: what went into a module,\n"
    "                       which modules got an image\n"
    "--json on probe, scan, zpk info, flash, catalog and history prints JSON on\n"
    "standard output.\n"
    "Run 'zentor-tool COMMAND --help' (for zpk: 'zentor-tool zpk info --help')\n"
    "for the command's options. 'zentor-tool --version' shows the version.\n"
    "\n";

std::string LinkProblem(const CpmLink& cpm) {
  switch (cpm.kind) {
    case CpmLinkKind::kSerial:
      return SerialDeviceProblem(cpm.serial_port);
    case CpmLinkKind::kUsb:
      return UsbDriverProblem();
    case CpmLinkKind::kEthernet:
      break;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream never lends its
  // number to the log or the report, and a reader of standard error that
  // went away never ends a run in the middle.
  PrepareStandardStreams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The log's date and time in the user's format, as zentor writes them.
  std::setlocale(LC_TIME, "");
#ifdef _WIN32
  // The arguments come in the ANSI code page, and paths are made from them
  // by the C library's multibyte conversion: it must follow that code page.
  std::setlocale(LC_CTYPE, "");
#endif
  const LinkServices links = SystemLinkServices();

  std::string program_path = PathText(ProgramPath());
  if (program_path.empty()) program_path = ExpandFileName(argc > 0 ? argv[0] : "");
  const DataPlaces places = FindDataPlaces(std::filesystem::path(program_path), SystemPlaces());
  ToolContext context{links, SystemClock()};
  context.err_is_terminal = IsTerminal(stderr);
  for (const auto& folder : places.firmware_folders) {
    context.firmware_folders.push_back(PathText(folder));
  }
  context.log_path = PathText(places.log_file);
  // The version of the record the program file carries, as --version says it.
  context.caption = "zentor-tool {ver. " + GetVersionText(program_path, true, true) + "}";
  context.local_time = LocalDateTimeLine;
  context.start_time = IsoLocalTime;
  context.interrupts = InterruptSignalCount;
  context.link_problem = LinkProblem;
  // The same lock files as zentor's: a tool run and a window run never write
  // one module at the same time.
  FileRunLocks run_locks(RunLockFolder());
  context.locks = &run_locks;
  context.history_path = PathText(places.log_file.parent_path() / kHistoryFileName);
  context.history_origin = {HostName(), UserName(), "zentor-tool",
                            GetVersionText(program_path, true, true), IsoUtcTime};
  context.open_line_file = [](const std::string& path) -> std::unique_ptr<LineFile> {
    return std::make_unique<LockedLineFile>(path);
  };
  context.log_store = &SystemLogStore();
  // Raised by the commands that work many channels at once.
  SystemOpenFileLimit open_files;
  context.open_files = &open_files;

  if (args.empty()) {
    return UsageError(context, "", "missing command");
  }
  const std::string& command = args[0];
  const std::span<const std::string> rest = std::span(args).subspan(1);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fprintf(stdout,
                 "%s%s\nflash writes its log (and the history of writes, %s, beside it)\n"
                 "and finds a bare firmware name here:\n%s",
                 kUsage, kExitStatusHelp, kHistoryFileName, DescribeDataPlaces(places).c_str());
    return exit_code::kSuccess;
  }
  if (command == "--version") {
    std::printf("%s\n", VersionLine("zentor-tool", program_path).c_str());
    return exit_code::kSuccess;
  }
  if (command == "zpk") return RunZpkCommand(rest, context);
  if (command == "probe") return RunProbeCommand(rest, context);
  if (command == "scan") return RunScanCommand(rest, context);
  if (command == "catalog") return RunCatalogCommand(rest, context);
  if (command == "history") return RunHistoryCommand(rest, context);
  if (command == "flash") {
    // A flash stops in steps; the reading commands end on a signal as usual.
    CountInterruptSignals();
    std::string folder_error;
    if (!MakeDataFolders(places, &folder_error)) {
      std::fprintf(stderr, "zentor-tool: %s\n", folder_error.c_str());
    }
    return RunFlashCommand(rest, context);
  }
  return UsageError(context, "", "unknown command '" + Printable(command) + "'");
}
