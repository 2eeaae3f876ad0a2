#include "tools/probe_command.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/number_text.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "tools/tool_args.h"
#include "update/module_messages.h"
#include "update/tunnel.h"

namespace zentor::tool {
namespace {

constexpr const char* kProbeHelp =
    "Usage: zentor-tool probe LINK DATA PORT STATION [--module RACK:POS]\n"
    "\n"
    "Opens the link as the FLASH run does, reads the CPM's identification and\n"
    "parameter blocks and shows the CPU type, the directory of the identification\n"
    "block and whether the configuration block was valid. Nothing is written.\n"
    "  LINK      link description: E (Ethernet over UDP), U (USB) or COM1..COM6\n"
    "  DATA      the CPM's IPv4 address for E, the baud rate for a serial port\n"
    "  PORT      UDP port (1..65535, 61682 is the CPM's); ignored by other links,\n"
    "            which also take 0\n"
    "  STATION   station text (\"0\" for Ethernet)\n"
    "  --module RACK:POS   also read the identification of the module at RACK:POS\n"
    "                      (rack * 16 + position below 128)\n"
    "Example: zentor-tool probe E 127.0.0.1 61682 0 --module 0:2\n"
    "         zentor-tool probe U - 0 5   (first USB adapter whose CPM answers)\n"
    "\n"
    "Exit status: 0 done, 1 usage error, 3 the link could not be opened (the CPM\n"
    "did not answer), 4 the CPM answered but its identification or parameter blocks\n"
    "could not be read, 5 the module's identification could not be read.\n";

int Usage(const std::string& error) {
  std::fprintf(stderr, "zentor-tool probe: %s\n%s", error.c_str(), kProbeHelp);
  return kExitUsage;
}

// What the link talks through, as a user names it: the CPM's address and
// port, the USB adapters, or the serial port.
std::string LinkDevice(const std::string& link, const std::string& data, uint16_t port) {
  const char kind = link.empty() ? '\0' : link[0];
  if (kind == 'E' || kind == 'e') return data + ":" + std::to_string(port);
  if (kind == 'U' || kind == 'u') return "USB";
  return link;
}

struct ModuleSlotArg {
  uint8_t rack = 0;
  uint8_t position = 0;
};

std::optional<ModuleSlotArg> ParseModule(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto rack = ParseUnsigned(text.substr(0, colon), 255);
  const auto position = ParseUnsigned(text.substr(colon + 1), 255);
  if (!rack || !position) return std::nullopt;
  ModuleSlotArg slot{static_cast<uint8_t>(*rack), static_cast<uint8_t>(*position)};
  if (!ModuleAddress(slot.rack, slot.position)) return std::nullopt;
  return slot;
}

}  // namespace

int RunProbeCommand(std::span<const std::string_view> args, const LinkServices& services) {
  static constexpr OptionSpec kSpecs[] = {{"module", 0, true}};
  std::string error;
  const auto parsed = ParseArgs(args, kSpecs, error);
  if (!parsed) return Usage(error);
  if (parsed->help) {
    std::fputs(kProbeHelp, stdout);
    return kExitOk;
  }
  if (parsed->positionals.size() != 4) return Usage("probe takes LINK DATA PORT STATION");
  const std::string& link = parsed->positionals[0];
  const std::string& data = parsed->positionals[1];
  const std::string& station = parsed->positionals[3];
  const auto port = ParseUnsigned(parsed->positionals[2], UINT16_MAX);
  const bool ethernet = !link.empty() && (link[0] == 'E' || link[0] == 'e');
  if (!port || (ethernet && *port == 0)) return Usage("PORT must be a number from 1 to 65535");
  std::optional<ModuleSlotArg> module;
  if (const auto it = parsed->options.find("module"); it != parsed->options.end()) {
    module = ParseModule(it->second);
    if (!module) return Usage("--module needs RACK:POS with rack * 16 + position below 128");
  }

  OpenedLink opened = OpenLink(link, data, static_cast<uint16_t>(*port), station, services);
  std::printf("link             : %s %s port %u station %s\n", Printable(link).c_str(),
              Printable(data).c_str(), static_cast<unsigned>(*port), Printable(station).c_str());
  if (opened.code != OpenCode::kOpen) {
    std::fprintf(stderr, "zentor-tool probe: OpenCom returned %u: %s\n",
                 static_cast<unsigned>(opened.code), OpenCodeText(opened.code));
    if (opened.code == OpenCode::kLinkFailed) {
      std::fprintf(stderr, "zentor-tool probe: the link could not be opened: %s: %s\n",
                   Printable(LinkDevice(link, data, static_cast<uint16_t>(*port))).c_str(),
                   StatusText(opened.status).c_str());
    }
    return kExitUnreachable;
  }
  CpmClient plc(std::move(opened.link), *services.clock);
  const bool connected = plc.ConnectPlc().ok();
  const CpmBlocks& blocks = plc.Blocks();
  std::printf("CPU type         : %s\n", Printable(std::string(1, blocks.Ident.CpuType)).c_str());
  for (size_t k = 0; k < blocks.Ident.Directory.size(); ++k) {
    const auto& entry = blocks.Ident.Directory[k];
    std::printf("directory %zu      : address 0x%08X size %u\n", k, entry.Address, entry.Size);
  }
  std::printf("extra            : address 0x%08X size %u\n", blocks.Ident.Extra.Address,
              blocks.Ident.Extra.Size);
  std::printf("config block     : %s\n", blocks.ConfigValid ? "valid" : "not valid");
  if (!connected) {
    plc.Close();
    std::fprintf(stderr, "zentor-tool probe: ConnectPlc failed (L1Error %d)\n",
                 static_cast<int>(plc.Error()));
    return kExitNotReady;
  }
  int result = kExitOk;
  if (module) {
    ModuleIdent ident{};
    if (ReadModuleIdent(plc, *services.clock, module->rack, module->position, ident).ok()) {
      std::printf("module %u:%u       : \"%s\" (layout code 0x%02X)\n", module->rack,
                  module->position, Printable(ModuleIdentText(ident)).c_str(), ident[0]);
    } else {
      std::fprintf(stderr, "zentor-tool probe: the identification of module %u:%u was not read\n",
                   module->rack, module->position);
      result = kExitModule;
    }
  }
  plc.Close();
  return result;
}

}  // namespace zentor::tool
