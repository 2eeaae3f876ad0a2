#include "tools/scan_command.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/exit_codes.h"
#include "update/cpm_link.h"
#include "tools/channel_jobs.h"
#include "tools/fleet_scan.h"
#include "tools/link_words.h"
#include "update/module_reading.h"
#include "update/outcome_exit_code.h"

namespace zentor::tool {
namespace {

using json = nlohmann::ordered_json;

const std::string kScanHelp =
    std::string(
        "Usage: zentor-tool scan CPM... [--racks A-B] [--jobs N] [--json]\n"
        "\n"
        "Reads the CPM's identification, then the identification text of every module\n"
        "position of the racks asked, and prints them as a table of rack, position and\n"
        "text. Read-only: it sends the identification prepare and read, nothing else.\n"
        "Several CPMs are scanned at the same time (those on one serial port or on the\n"
        "USB adapter one after the other); each one's table follows the one before it,\n"
        "in the order given.\n"
        "  CPM          ADDR or ADDR:PORT (Ethernet, port 61682 by default),\n"
        "               COMn:RATE:STATION (serial port COM1..COM6), U:STATION (USB)\n"
        "  --racks A-B  the racks to scan, 0 <= A <= B <= 4 (default 0-4). Position 16\n"
        "               of a rack is the slot of position 0 of the next: each slot is\n"
        "               read once, the last one shown as B:16\n") +
    JobsHelp(15) +
    std::string(
        "  --json       one JSON object on standard output, one line per CPM\n"
        "A slot without a module shows \"(empty)\" when the CPM answers without data and\n"
        "\"(no answer)\" when it answers nothing; an empty slot costs at most one answer\n"
        "wait. A CPM that cannot be read is said on standard error; the others go on,\n"
        "and the exit status is that of the first CPM given that could not be read.\n"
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

// A scanned CPM as one JSON object.
json ScanObject(const CpmLink& cpm, RackRange racks, const ScanResult& scan) {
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
  return {
      {"cpm", cpm.Name()},
      {"port", cpm.kind == CpmLinkKind::kEthernet ? json(cpm.port) : json(nullptr)},
      {"cpu_type", std::string(1, scan.cpu_type)},
      {"racks", {racks.first, racks.last}},
      {"slots", slots},
  };
}

void PrintJson(std::FILE* out, const json& object) {
  std::fprintf(out, "%s\n", object.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

void PrintHead(std::FILE* out, const CpmLink& cpm, char cpu_type) {
  std::fprintf(out, "cpm       : %s\n", cpm.FullName().c_str());
  std::fprintf(out, "CPU type  : %s\n", Printable(std::string(1, cpu_type)).c_str());
  std::fprintf(out, "rack  pos  module\n");
}

void PrintSlot(std::FILE* out, const SlotReading& reading) {
  std::fprintf(out, "%-4u  %-3u  %s\n", reading.shown.rack, reading.shown.position,
               SlotCell(reading).c_str());
}

// The exit code of a CPM's scan, 0 when it was read.
int ScanExitCode(const CpmScan& scan) {
  if (!scan.problem.empty()) return exit_code::kCpmNotReachable;
  if (!scan.scan.result.ok()) return OutcomeExitCode(scan.scan.result.outcome, RunPurpose::kRead);
  return exit_code::kSuccess;
}

std::string FailureText(const CpmScan& scan) {
  if (!scan.problem.empty()) return "CPM not reachable: " + scan.problem;
  return LinkFailureText(scan.cpm, scan.scan.result, FlashSlot{});
}

// One CPM: its table grows as the slots are read.
int ScanOne(const CpmLink& cpm, RackRange racks, bool as_json, const ToolContext& context) {
  if (const std::string problem = context.link_problem ? context.link_problem(cpm) : "";
      !problem.empty()) {
    std::fprintf(context.err, "zentor-tool scan: CPM not reachable: %s\n", problem.c_str());
    return exit_code::kCpmNotReachable;
  }
  ScanCallbacks callbacks;
  if (!as_json) {
    callbacks.cpm_read = [&](char cpu_type) {
      PrintHead(context.out, cpm, cpu_type);
      std::fflush(context.out);
    };
    callbacks.slot_read = [&](const SlotReading& reading) {
      PrintSlot(context.out, reading);
      std::fflush(context.out);
    };
  }
  const ScanResult scan = ScanRacks(cpm, racks, context.links, context.clock, callbacks);
  if (!scan.result.ok()) {
    std::fprintf(context.err, "zentor-tool scan: %s\n",
                 LinkFailureText(cpm, scan.result, FlashSlot{}).c_str());
    return OutcomeExitCode(scan.result.outcome, RunPurpose::kRead);
  }
  if (as_json) PrintJson(context.out, ScanObject(cpm, racks, scan));
  return exit_code::kSuccess;
}

// Several CPMs at once: each one's table, whole, once it and every CPM
// before it are read, so the output keeps the order given.
int ScanMany(const std::vector<CpmLink>& cpms, RackRange racks, size_t jobs, bool as_json,
             const ToolContext& context) {
  const ChannelsAtOnce at_once = DecideChannelsAtOnce(CountScanChannels(cpms), jobs,
                                                      kFilesPerReadingChannel, context.open_files);
  if (!at_once.note.empty()) {
    std::fprintf(context.err, "zentor-tool scan: %s\n", at_once.note.c_str());
    std::fflush(context.err);
  }
  std::vector<std::optional<CpmScan>> ended(cpms.size());
  size_t next_shown = 0;
  const auto show = [&](const CpmScan& scan) {
    if (scan.problem.empty() && scan.scan.cpu_type != 0 && !as_json) {
      if (next_shown > 0) std::fputc('\n', context.out);
      PrintHead(context.out, scan.cpm, scan.scan.cpu_type);
      for (const SlotReading& reading : scan.scan.slots) PrintSlot(context.out, reading);
    }
    if (scan.ok() && as_json) PrintJson(context.out, ScanObject(scan.cpm, racks, scan.scan));
    std::fflush(context.out);
    if (!scan.ok()) {
      std::fprintf(context.err, "zentor-tool scan: %s\n", FailureText(scan).c_str());
      std::fflush(context.err);
    }
  };
  FleetScanServices services{context.links, context.clock, context.link_problem,
                             [&](size_t index, const CpmScan& scan) {
                               ended[index] = scan;
                               for (; next_shown < ended.size() && ended[next_shown];
                                    ++next_shown) {
                                 show(*ended[next_shown]);
                                 ended[next_shown].reset();
                               }
                             }};
  const std::vector<CpmScan> scans =
      ScanCpms(cpms, racks, std::max<size_t>(at_once.workers, 1), services);
  for (const CpmScan& scan : scans) {
    if (const int code = ScanExitCode(scan); code != exit_code::kSuccess) return code;
  }
  return exit_code::kSuccess;
}

}  // namespace

int RunScanCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  std::vector<std::string> cpm_texts;
  std::string racks_text = "0-4";
  std::string jobs_text;
  bool as_json = false;
  app.add_option("cpm", cpm_texts);
  app.add_option("--racks", racks_text);
  app.add_option("--jobs", jobs_text);
  app.add_flag("--json", as_json);
  const char* help = kScanHelp.c_str();
  if (auto code = ParseCommand(app, "scan", args, help, context)) return *code;
  if (cpm_texts.empty()) return UsageError(context, "scan", "give the CPM");
  std::vector<CpmLink> cpms;
  for (const std::string& text : cpm_texts) {
    const LinkTextResult<CpmLink> cpm = ParseCpmLink(text);
    if (!cpm.ok()) return UsageError(context, "scan", cpm.error().detail);
    cpms.push_back(*cpm);
  }
  const LinkTextResult<RackRange> racks = ParseRackRange(racks_text);
  if (!racks.ok()) return UsageError(context, "scan", racks.error().detail);
  size_t jobs = kMaxJobs;
  if (app.count("--jobs") != 0) {
    const std::optional<size_t> asked = ParseJobs(jobs_text);
    if (!asked) return UsageError(context, "scan", JobsError());
    jobs = *asked;
  }
  if (cpms.size() == 1) return ScanOne(cpms.front(), *racks, as_json, context);
  return ScanMany(cpms, *racks, jobs, as_json, context);
}

}  // namespace zentor::tool
