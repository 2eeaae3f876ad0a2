#include "tools/probe_command.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/exit_codes.h"
#include "base/number_text.h"
#include "plccom/cpm_client.h"
#include "update/cpm_link.h"
#include "tools/link_words.h"
#include "update/module_reading.h"
#include "update/module_messages.h"
#include "update/outcome_exit_code.h"
#include "update/tunnel.h"

namespace zentor::tool {
namespace {

using json = nlohmann::ordered_json;

const std::string kProbeHelp =
    std::string(
        "Usage: zentor-tool probe LINK DATA PORT STATION [--module RACK:POS] [--json]\n"
        "\n"
        "Opens the link as the FLASH run does, reads the CPM's identification and\n"
        "parameter blocks and shows the CPU type, the directory of the identification\n"
        "block and whether the configuration block was valid. Nothing is written.\n"
        "  LINK      link description: E (Ethernet over UDP), U (USB) or COM1..COM6\n"
        "  DATA      the CPM's IPv4 address for E, the baud rate for a serial port\n"
        "            (1200 to 115200); anything (e.g. -) for U\n"
        "  PORT      UDP port (1..65535, 61682 is the CPM's); ignored by other links,\n"
        "            which also take 0\n"
        "  STATION   the CPM's station (\"0\" for Ethernet; 0 to 120 or 128 to 250)\n"
        "  --module RACK:POS   also read the identification of the module at RACK:POS\n"
        "                      (rack * 16 + position below 128)\n"
        "  --json    one JSON object on standard output\n"
        "Example: zentor-tool probe E 127.0.0.1 61682 0 --module 0:2\n"
        "         zentor-tool probe COM1 9600 0 5\n"
        "         zentor-tool probe U - 0 5   (first USB adapter whose CPM answers)\n"
        "\n") +
    kExitStatusHelp;

struct ProbeSlot {
  uint8_t rack = 0;
  uint8_t position = 0;
};

// The probe reaches every slot that has an address byte, wider than a flash.
std::optional<ProbeSlot> ParseProbeModule(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto rack = ParseInteger(std::string_view(text).substr(0, colon), 0, 255);
  const auto position = ParseInteger(std::string_view(text).substr(colon + 1), 0, 255);
  if (!rack || !position) return std::nullopt;
  ProbeSlot slot{static_cast<uint8_t>(*rack), static_cast<uint8_t>(*position)};
  if (!ModuleAddress(slot.rack, slot.position)) return std::nullopt;
  return slot;
}

// The CPM of the four positionals, in the form every command takes.
std::optional<CpmLink> ProbeLink(const std::string& link, const std::string& data,
                                 const std::string& port, const std::string& station,
                                 std::string* error) {
  const char kind = link.empty() ? '\0' : link[0];
  if (link == "E" || link == "e") {
    const auto number = ParseInteger(port, 1, UINT16_MAX);
    if (!number) {
      *error = "PORT must be a number from 1 to 65535";
      return std::nullopt;
    }
    if (!ParseInteger(station, 0, UINT8_MAX)) {
      *error = "STATION must be a number (0 for Ethernet)";
      return std::nullopt;
    }
    return ParseCpmLink(data + ":" + port, error);
  }
  if (!ParseInteger(port, 0, UINT16_MAX)) {
    *error = "PORT must be a number from 0 to 65535";
    return std::nullopt;
  }
  if (link == "U" || link == "u") return ParseCpmLink("U:" + station, error);
  if (kind == 'C' || kind == 'c') return ParseCpmLink(link + ":" + data + ":" + station, error);
  *error = "LINK must be E, U or COM1 to COM6, not '" + Printable(link) + "'";
  return std::nullopt;
}

json EntryJson(const CpmIdentBlock::Entry& entry) {
  return {{"address", entry.address}, {"size", entry.size}};
}

}  // namespace

int RunProbeCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  std::vector<std::string> positionals;
  std::string module_text;
  bool as_json = false;
  app.add_option("link data port station", positionals);
  app.add_option("--module", module_text);
  app.add_flag("--json", as_json);
  const char* help = kProbeHelp.c_str();
  if (auto code = ParseCommand(app, "probe", args, help, context)) return *code;
  const auto usage = [&](const std::string& error) {
    return UsageError(context, "probe", error);
  };
  if (positionals.size() != 4) return usage("probe takes LINK DATA PORT STATION");
  std::string error;
  const std::optional<CpmLink> cpm =
      ProbeLink(positionals[0], positionals[1], positionals[2], positionals[3], &error);
  if (!cpm) return usage(error);
  std::optional<ProbeSlot> module;
  if (app.count("--module") != 0) {
    module = ParseProbeModule(module_text);
    if (!module) return usage("--module needs RACK:POS with rack * 16 + position below 128");
  }

  if (const std::string problem = context.link_problem ? context.link_problem(*cpm) : "";
      !problem.empty()) {
    std::fprintf(context.err, "zentor-tool probe: CPM not reachable: %s\n", problem.c_str());
    return exit_code::kCpmNotReachable;
  }
  std::unique_ptr<CpmClient> plc;
  const FlashResult connected = ConnectCpm(*cpm, context.links, context.clock, &plc);
  if (!connected.ok()) {
    std::fprintf(context.err, "zentor-tool probe: %s\n",
                 LinkFailureText(*cpm, connected, FlashSlot{}).c_str());
    return OutcomeExitCode(connected.outcome, RunPurpose::kRead);
  }
  const CpmBlocks blocks = plc->Blocks();
  int result = exit_code::kSuccess;
  std::optional<ModuleIdent> ident;
  if (module) {
    ModuleIdent record{};
    size_t answer_length = 0;
    const Status read = ReadModuleIdent(*plc, context.clock, module->rack, module->position,
                                        record, &answer_length);
    if (read.ok()) {
      ident = record;
    } else {
      FlashResult failure;
      failure.outcome = FlashOutcome::kIdentNotRead;
      failure.status = read;
      failure.answer_length = answer_length;
      std::fprintf(context.err, "zentor-tool probe: %s\n",
                   FlashResultText(failure, FlashSlot{module->rack, module->position}).c_str());
      result = OutcomeExitCode(failure.outcome, RunPurpose::kRead);
    }
  }
  plc->Close();

  if (as_json) {
    json directory = json::array();
    for (const auto& entry : blocks.ident.directory) directory.push_back(EntryJson(entry));
    json object = {
        {"link", cpm->LinkText()},
        {"cpm", cpm->Name()},
        {"port", cpm->kind == CpmLinkKind::kEthernet ? json(cpm->port) : json(nullptr)},
        {"cpu_type", std::string(1, blocks.ident.cpu_type)},
        {"directory", directory},
        {"extra", EntryJson(blocks.ident.extra)},
        {"config_valid", blocks.config_valid},
    };
    if (module) {
      object["module"] =
          ident ? json{{"rack", module->rack},
                       {"pos", module->position},
                       {"ident", WithoutTrailingBlanks(ModuleIdentText(*ident))},
                       {"layout", (*ident)[0]}}
                : json(nullptr);
    }
    std::fprintf(context.out, "%s\n",
                 object.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    return result;
  }
  std::fprintf(context.out, "link             : %s %s port %s station %s\n",
               Printable(positionals[0]).c_str(), Printable(positionals[1]).c_str(),
               Printable(positionals[2]).c_str(), Printable(positionals[3]).c_str());
  std::fprintf(context.out, "CPU type         : %s\n",
               Printable(std::string(1, blocks.ident.cpu_type)).c_str());
  for (size_t k = 0; k < blocks.ident.directory.size(); ++k) {
    const auto& entry = blocks.ident.directory[k];
    std::fprintf(context.out, "directory %zu      : address 0x%08X size %u\n", k, entry.address,
                 entry.size);
  }
  std::fprintf(context.out, "extra            : address 0x%08X size %u\n",
               blocks.ident.extra.address, blocks.ident.extra.size);
  std::fprintf(context.out, "config block     : %s\n", blocks.config_valid ? "valid" : "not valid");
  if (ident) {
    std::fprintf(context.out, "module %u:%u       : \"%s\" (layout code 0x%02X)\n", module->rack,
                 module->position, Printable(ModuleIdentText(*ident)).c_str(), (*ident)[0]);
  }
  return result;
}

}  // namespace zentor::tool
