// zentor-tool: inspect and build .zpk firmware files, probe a CPM.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_path.h"
#include "platform/version_info.h"
#include "tools/tool_args.h"
#include "tools/zpk_command.h"
#ifdef ZENTOR_TOOL_PROBE
#include "platform/posix_link_services.h"
#include "tools/probe_command.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: zentor-tool COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  zpk info FILE        show a .zpk file's header, identification and image\n"
    "  zpk pack ...         build a .zpk file from an Intel HEX or a binary file\n"
#ifdef ZENTOR_TOOL_PROBE
    "  probe LINK DATA PORT STATION [--module RACK:POS]\n"
    "                       connect to a CPM and show what it reports\n"
#endif
    "Run 'zentor-tool COMMAND --help' (for zpk: 'zentor-tool zpk info --help')\n"
    "for the command's options. 'zentor-tool --version' shows the version.\n"
    "\n"
    "Exit status: 0 success, 1 usage error, 2 file error, 3 CPM not reachable,\n"
    "4 CPM not ready, 5 module identification not read.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace zentor::tool;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "zentor-tool: missing command\n%s", kUsage);
    return kExitUsage;
  }
  const std::string_view command = args[0];
  const std::span<const std::string_view> rest = std::span(args).subspan(1);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("%s\n", zentor::VersionLine("zentor-tool", zentor::ProgramPath().string()).c_str());
    return kExitOk;
  }
  if (command == "zpk") return RunZpkCommand(rest);
#ifdef ZENTOR_TOOL_PROBE
  if (command == "probe") return RunProbeCommand(rest, zentor::PosixLinkServices());
#endif
  std::fprintf(stderr, "zentor-tool: unknown command '%s'\n%s", std::string(command).c_str(),
               kUsage);
  return kExitUsage;
}
