#include "tools/probe_command.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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
LinkTextResult<CpmLink> ProbeLink(const std::string& link, const std::string& data,
                                  const std::string& port, const std::string& station) {
  const char kind = link.empty() ? '\0' : link[0];
  if (link == "E" || link == "e") {
    const auto number = ParseInteger(port, 1, UINT16_MAX);
    if (!number) return LinkTextError{LinkTextErrorKind::kPort, "PORT must be a number from 1 to 65535"};
    if (!ParseInteger(station, 0, UINT8_MAX)) {
      return LinkTextError{LinkTextErrorKind::kStation, "STATION must be a number (0 for Ethernet)"};
    }
    return ParseCpmLink(data + ":" + port);
  }
  if (!ParseInteger(port, 0, UINT16_MAX)) {
    return LinkTextError{LinkTextErrorKind::kPort, "PORT must be a number from 0 to 65535"};
  }
  if (link == "U" || link == "u") return ParseCpmLink("U:" + station);
  if (kind == 'C' || kind == 'c') return ParseCpmLink(link + ":" + data + ":" + station);
  return LinkTextError{LinkTextErrorKind::kLink,
                       "LINK must be E, U or COM1 to COM6, not '" + Printable(link) + "'"};
}

json EntryJson(const CpmIdentBlock::Entry& entry) {
  return {{"address", entry.address}, {"size", entry.size}};
}

// What the command line asks for.
struct ProbeRequest {
  std::vector<std::string> positionals;  // LINK DATA PORT STATION, as given
  CpmLink cpm;
  std::optional<ProbeSlot> module;
};

// What the CPM answered.
struct ProbeAnswer {
  CpmBlocks blocks;
  std::optional<ModuleIdent> ident;
  int exit_code = exit_code::kSuccess;
};

// The request of the parsed command line; the exit code of a usage error.
std::optional<int> TakeRequest(const CLI::App& app, const std::string& module_text,
                               const ToolContext& context, ProbeRequest& request) {
  const auto usage = [&](const std::string& error) {
    return UsageError(context, "probe", error);
  };
  const std::vector<std::string>& positionals = request.positionals;
  if (positionals.size() != 4) return usage("probe takes LINK DATA PORT STATION");
  const LinkTextResult<CpmLink> cpm =
      ProbeLink(positionals[0], positionals[1], positionals[2], positionals[3]);
  if (!cpm.ok()) return usage(cpm.error().detail);
  request.cpm = *cpm;
  if (app.count("--module") != 0) {
    request.module = ParseProbeModule(module_text);
    if (!request.module) {
      return usage("--module needs RACK:POS with rack * 16 + position below 128");
    }
  }
  return std::nullopt;
}

// The identification of the module asked for; a failure is said and sets
// the exit code.
void ReadProbeModule(CpmClient& plc, const ProbeSlot& module, const ToolContext& context,
                     ProbeAnswer& answer) {
  ModuleIdent record{};
  size_t answer_length = 0;
  const Status read =
      ReadModuleIdent(plc, context.clock, module.rack, module.position, record, &answer_length);
  if (read.ok()) {
    answer.ident = record;
    return;
  }
  FlashResult failure;
  failure.outcome = FlashOutcome::kIdentNotRead;
  failure.status = read;
  failure.answer_length = answer_length;
  std::fprintf(context.err, "zentor-tool probe: %s\n",
               FlashResultText(failure, FlashSlot{module.rack, module.position}).c_str());
  answer.exit_code = OutcomeExitCode(failure.outcome, RunPurpose::kRead);
}

// Reads the CPM's blocks and the module; the exit code when the CPM is not
// reached.
std::optional<int> ReadProbe(const ProbeRequest& request, const ToolContext& context,
                             ProbeAnswer& answer) {
  if (const std::string problem = context.link_problem ? context.link_problem(request.cpm) : "";
      !problem.empty()) {
    std::fprintf(context.err, "zentor-tool probe: CPM not reachable: %s\n", problem.c_str());
    return exit_code::kCpmNotReachable;
  }
  std::unique_ptr<CpmClient> plc;
  const FlashResult connected = ConnectCpm(request.cpm, context.links, context.clock, &plc);
  if (!connected.ok()) {
    std::fprintf(context.err, "zentor-tool probe: %s\n",
                 LinkFailureText(request.cpm, connected, FlashSlot{}).c_str());
    return OutcomeExitCode(connected.outcome, RunPurpose::kRead);
  }
  answer.blocks = plc->Blocks();
  if (request.module) ReadProbeModule(*plc, *request.module, context, answer);
  plc->Close();
  return std::nullopt;
}

void PrintProbeJson(const ProbeRequest& request, const ProbeAnswer& answer, std::FILE* out) {
  const CpmLink& cpm = request.cpm;
  const CpmBlocks& blocks = answer.blocks;
  json directory = json::array();
  for (const auto& entry : blocks.ident.directory) directory.push_back(EntryJson(entry));
  json object = {
      {"link", cpm.LinkText()},
      {"cpm", cpm.Name()},
      {"port", cpm.kind == CpmLinkKind::kEthernet ? json(cpm.port) : json(nullptr)},
      {"cpu_type", std::string(1, blocks.ident.cpu_type)},
      {"directory", directory},
      {"extra", EntryJson(blocks.ident.extra)},
      {"config_valid", blocks.config_valid},
  };
  if (request.module) {
    const ProbeSlot& module = *request.module;
    object["module"] = answer.ident
                           ? json{{"rack", module.rack},
                                  {"pos", module.position},
                                  {"ident", WithoutTrailingBlanks(ModuleIdentText(*answer.ident))},
                                  {"layout", (*answer.ident)[0]}}
                           : json(nullptr);
  }
  std::fprintf(out, "%s\n", object.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

void PrintProbeText(const ProbeRequest& request, const ProbeAnswer& answer, std::FILE* out) {
  const std::vector<std::string>& positionals = request.positionals;
  const CpmBlocks& blocks = answer.blocks;
  std::fprintf(out, "link             : %s %s port %s station %s\n",
               Printable(positionals[0]).c_str(), Printable(positionals[1]).c_str(),
               Printable(positionals[2]).c_str(), Printable(positionals[3]).c_str());
  std::fprintf(out, "CPU type         : %s\n",
               Printable(std::string(1, blocks.ident.cpu_type)).c_str());
  for (size_t k = 0; k < blocks.ident.directory.size(); ++k) {
    const auto& entry = blocks.ident.directory[k];
    std::fprintf(out, "directory %zu      : address 0x%08X size %u\n", k, entry.address,
                 entry.size);
  }
  std::fprintf(out, "extra            : address 0x%08X size %u\n", blocks.ident.extra.address,
               blocks.ident.extra.size);
  std::fprintf(out, "config block     : %s\n", blocks.config_valid ? "valid" : "not valid");
  if (answer.ident) {
    std::fprintf(out, "module %u:%u       : \"%s\" (layout code 0x%02X)\n", request.module->rack,
                 request.module->position, Printable(ModuleIdentText(*answer.ident)).c_str(),
                 (*answer.ident)[0]);
  }
}

}  // namespace

int RunProbeCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  ProbeRequest request;
  std::string module_text;
  bool as_json = false;
  app.add_option("link data port station", request.positionals);
  app.add_option("--module", module_text);
  app.add_flag("--json", as_json);
  const char* help = kProbeHelp.c_str();
  if (auto code = ParseCommand(app, "probe", args, help, context)) return *code;
  if (auto code = TakeRequest(app, module_text, context, request)) return *code;
  ProbeAnswer answer;
  if (auto code = ReadProbe(request, context, answer)) return *code;
  if (as_json) {
    PrintProbeJson(request, answer, context.out);
  } else {
    PrintProbeText(request, answer, context.out);
  }
  return answer.exit_code;
}

}  // namespace zentor::tool
