#include "tools/scan_command.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/exit_codes.h"
#include "update/cpm_link.h"
#include "tools/link_words.h"
#include "update/module_reading.h"
#include "update/outcome_exit_code.h"

namespace zentor::tool {
namespace {

using json = nlohmann::ordered_json;

const std::string kScanHelp =
    std::string(
        "Usage: zentor-tool scan CPM [--racks A-B] [--json]\n"
        "\n"
        "Reads the CPM's identification, then the identification text of every module\n"
        "position of the racks asked, and prints them as a table of rack, position and\n"
        "text. Read-only: it sends the identification prepare and read, nothing else.\n"
        "  CPM          ADDR or ADDR:PORT (Ethernet, port 61682 by default),\n"
        "               COMn:RATE:STATION (serial port COM1..COM6), U:STATION (USB)\n"
        "  --racks A-B  the racks to scan, 0 <= A <= B <= 4 (default 0-4). Position 16\n"
        "               of a rack is the slot of position 0 of the next: each slot is\n"
        "               read once, the last one shown as B:16\n"
        "  --json       one JSON object on standard output\n"
        "A slot without a module shows \"(empty)\" when the CPM answers without data and\n"
        "\"(no answer)\" when it answers nothing; an empty slot costs at most one answer\n"
        "wait.\n"
        "Example: zentor-tool scan 127.0.0.1:61682 --racks 0-1\n"
        "\n") +
    kExitStatusHelp;

const char* StateText(SlotState state) {
  switch (state) {
    case SlotState::kModule:
      return "module";
    case SlotState::kUnreadable:
      return "unreadable";
    case SlotState::kEmpty:
      return "empty";
    case SlotState::kSilent:
      return "no-answer";
  }
  return "empty";
}

std::string SlotCell(const SlotReading& reading) {
  switch (reading.state) {
    case SlotState::kModule:
      return Printable(reading.text);
    case SlotState::kUnreadable:
      return "(unreadable: an answer of " + std::to_string(reading.answer_length) + " bytes)";
    case SlotState::kEmpty:
      return "(empty)";
    case SlotState::kSilent:
      return "(no answer)";
  }
  return "";
}

}  // namespace

int RunScanCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  std::string cpm_text;
  std::string racks_text = "0-4";
  bool as_json = false;
  app.add_option("cpm", cpm_text);
  app.add_option("--racks", racks_text);
  app.add_flag("--json", as_json);
  const char* help = kScanHelp.c_str();
  if (auto code = ParseCommand(app, "scan", args, help, context)) return *code;
  if (cpm_text.empty()) return UsageError(context, "scan", "give the CPM");
  const LinkTextResult<CpmLink> cpm = ParseCpmLink(cpm_text);
  if (!cpm.ok()) return UsageError(context, "scan", cpm.error().detail);
  const LinkTextResult<RackRange> racks = ParseRackRange(racks_text);
  if (!racks.ok()) return UsageError(context, "scan", racks.error().detail);

  if (const std::string problem = context.link_problem ? context.link_problem(*cpm) : "";
      !problem.empty()) {
    std::fprintf(context.err, "zentor-tool scan: CPM not reachable: %s\n", problem.c_str());
    return exit_code::kCpmNotReachable;
  }
  ScanCallbacks callbacks;
  if (!as_json) {
    // The table grows as the slots are read.
    callbacks.cpm_read = [&](char cpu_type) {
      std::fprintf(context.out, "cpm       : %s\n", cpm->FullName().c_str());
      std::fprintf(context.out, "CPU type  : %s\n", Printable(std::string(1, cpu_type)).c_str());
      std::fprintf(context.out, "rack  pos  module\n");
      std::fflush(context.out);
    };
    callbacks.slot_read = [&](const SlotReading& reading) {
      std::fprintf(context.out, "%-4u  %-3u  %s\n", reading.shown.rack, reading.shown.position,
                   SlotCell(reading).c_str());
      std::fflush(context.out);
    };
  }
  const ScanResult scan = ScanRacks(*cpm, *racks, context.links, context.clock, callbacks);
  if (!scan.result.ok()) {
    std::fprintf(context.err, "zentor-tool scan: %s\n",
                 LinkFailureText(*cpm, scan.result, FlashSlot{}).c_str());
    return OutcomeExitCode(scan.result.outcome, RunPurpose::kRead);
  }
  if (as_json) {
    json slots = json::array();
    for (const SlotReading& reading : scan.slots) {
      json entry = {{"rack", reading.shown.rack},
                    {"pos", reading.shown.position},
                    {"slot", reading.slot},
                    {"state", StateText(reading.state)}};
      if (reading.state == SlotState::kModule) {
        entry["ident"] = reading.text;
        entry["layout"] = reading.layout;
      }
      if (reading.state == SlotState::kUnreadable) entry["answer_length"] = reading.answer_length;
      slots.push_back(std::move(entry));
    }
    const json object = {
        {"cpm", cpm->Name()},
        {"port", cpm->kind == CpmLinkKind::kEthernet ? json(cpm->port) : json(nullptr)},
        {"cpu_type", std::string(1, scan.cpu_type)},
        {"racks", {racks->first, racks->last}},
        {"slots", slots},
    };
    std::fprintf(context.out, "%s\n",
                 object.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  }
  return exit_code::kSuccess;
}

}  // namespace zentor::tool
