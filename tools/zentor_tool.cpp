// zentor-tool: inspect and build .zpk firmware files, probe and scan a CPM,
// write firmware into one module or a whole plan of them. The program's
// composition root: the system's clock, links, signals and streams are put
// together here and handed to the commands.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "programs/program_start.h"
#include "tools/catalog_command.h"
#include "tools/flash_command.h"
#include "tools/history_command.h"
#include "tools/outdated_command.h"
#include "tools/probe_command.h"
#include "tools/scan_command.h"
#include "tools/tool_args.h"
#include "tools/update_command.h"
#include "tools/zpk_command.h"
#include "update/run_history.h"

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
    "  catalog DIR... [--approved LIST]\n"
    "                       list the .zpk files of a firmware catalog and the target\n"
    "                       of each family\n"
    "  outdated CPM... --catalog DIR...\n"
    "                       compare every module behind the CPMs with the catalog:\n"
    "                       outdated, current, newer, ...\n"
    "  update CPM... --catalog DIR...\n"
    "                       write every outdated module behind the CPMs with the\n"
    "                       catalog's target of its family, as a plan\n"
    "  history [--cpm CPM] [--module RACK:POS] [--since DATE] [--sha256 HASH]\n"
    "                       show the recorded writes: what went into a module,\n"
    "                       which modules got an image\n"
    "--json on probe, scan, zpk info, flash, catalog, outdated, update and history\n"
    "prints JSON on standard output.\n"
    "Run 'zentor-tool COMMAND --help' (for zpk: 'zentor-tool zpk info --help')\n"
    "for the command's options. 'zentor-tool --version' shows the version.\n"
    "\n";

}  // namespace

int main(int argc, char** argv) {
  ProgramStart start("zentor-tool", argc > 0 ? argv[0] : "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  ToolContext context{start.links(), ProgramStart::clock()};
  context.err_is_terminal = ProgramStart::IsTerminal(stderr);
  context.in_is_terminal = ProgramStart::IsTerminal(stdin);
  context.firmware_folders = start.firmware_folders();
  context.log_path = start.log_path();
  // The version of the record the program file carries, as --version says it.
  context.caption = "zentor-tool {ver. " + start.VersionText() + "}";
  context.local_time = ProgramStart::LocalDateTimeLine;
  context.start_time = ProgramStart::IsoLocalTime;
  context.interrupts = ProgramStart::InterruptCount;
  context.link_problem = ProgramStart::LinkProblem;
  context.locks = &start.locks();
  context.history_path = start.history_path();
  context.history_origin = start.history_origin();
  context.open_line_file = ProgramStart::OpenLineFile;
  context.log_store = &ProgramStart::log_store();
  context.open_files = &ProgramStart::open_files();

  if (args.empty()) {
    return UsageError(context, "", "missing command");
  }
  const std::string& command = args[0];
  const std::span<const std::string> rest = std::span(args).subspan(1);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fprintf(stdout,
                 "%s%s\nflash writes its log (and the history of writes, %s, beside it)\n"
                 "and finds a bare firmware name here:\n%s",
                 kUsage, kExitStatusHelp, kHistoryFileName, start.places_text().c_str());
    return exit_code::kSuccess;
  }
  if (command == "--version") {
    std::printf("%s\n", start.VersionLine().c_str());
    return exit_code::kSuccess;
  }
  if (command == "zpk") return RunZpkCommand(rest, context);
  if (command == "probe") return RunProbeCommand(rest, context);
  if (command == "scan") return RunScanCommand(rest, context);
  if (command == "catalog") return RunCatalogCommand(rest, context);
  if (command == "history") return RunHistoryCommand(rest, context);
  if (command == "outdated") return RunOutdatedCommand(rest, context);
  if (command == "update") {
    // The reading and the question end on a signal as usual; the writes
    // stop in steps, as a flash does.
    context.count_interrupts = ProgramStart::CountInterrupts;
    if (const DataFoldersResult made = start.MakeDataFolders(); !made.ok()) {
      std::fprintf(stderr, "zentor-tool: %s\n", made.detail.c_str());
    }
    return RunUpdateCommand(rest, context);
  }
  if (command == "flash") {
    // A flash stops in steps; the reading commands end on a signal as usual.
    ProgramStart::CountInterrupts();
    if (const DataFoldersResult made = start.MakeDataFolders(); !made.ok()) {
      std::fprintf(stderr, "zentor-tool: %s\n", made.detail.c_str());
    }
    return RunFlashCommand(rest, context);
  }
  return UsageError(context, "", "unknown command '" + Printable(command) + "'");
}
