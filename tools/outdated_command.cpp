#include "tools/outdated_command.h"

#include <cstdio>
#include <vector>

#include "tools/channel_jobs.h"
#include "tools/plant_scan.h"

namespace zentor::tool {
namespace {

const std::string kOutdatedHelp =
    std::string(
        "Usage: zentor-tool outdated CPM... [--cpms FILE] --catalog DIR... [--racks A-B]\n"
        "                            [--jobs N] [--approved LIST] [--json]\n"
        "\n"
        "Reads the identification of every module behind the CPMs, as 'scan' does, and\n"
        "compares it with the catalog's target of its family (the newest usable .zpk\n"
        "file of the family, as 'zentor-tool catalog' shows it). One row per module:\n"
        "CPM, slot, state, identification, family, version, the target's version and\n"
        "file. The state of a module is\n"
        "  outdated         older than the target\n"
        "  current          the target's version\n"
        "  newer            newer than the target\n"
        "  no-firmware      the catalog has no usable file of its family\n"
        "  unknown-version  its identification names no version\n"
        "  unreadable       its identification could not be read\n"
        "A CPM that cannot be read is a row of its own (unreachable) with the reason;\n"
        "the other CPMs go on. Read-only: nothing is written.\n") +
    kPlantOptionsHelp +
    std::string(
        "  --approved LIST only files whose SHA-256 the list names are targets (the\n"
        "                  format sha256sum writes); others are unapproved\n"
        "  --json          one JSON object per row on standard output: cpm, port, rack,\n"
        "                  pos, ident, family, version, target_version, firmware, state,\n"
        "                  reason (null where a value does not apply)\n") +
    JobsHelp(18) +
    std::string(
        "CPMs on one serial port or on the USB adapter are read one after the other.\n"
        "Exits with 0 when every CPM was read, whatever the states; 3 when a CPM could\n"
        "not be reached (2 when it answered but was not ready), after every row; 1 when\n"
        "a catalog folder cannot be read.\n"
        "Example: zentor-tool outdated 10.0.0.5 10.0.0.6 --catalog /srv/firmware\n"
        "\n") +
    kExitStatusHelp;

std::string Cell(const std::optional<std::string>& text) {
  return text && !text->empty() ? Printable(*text) : "-";
}

struct TableRow {
  std::vector<std::string> cells;
  std::string reason;
};

}  // namespace

int RunOutdatedCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  PlantOptions options;
  AddPlantOptions(app, options);
  const char* help = kOutdatedHelp.c_str();
  if (auto code = ParseCommand(app, "outdated", args, help, context)) return *code;
  Plant plant;
  if (auto code = PreparePlant(app, options, "outdated", context, plant)) return *code;

  const std::vector<PlantRow> rows =
      ScanPlant(plant.cpms, plant.catalog, plant.settings, context.links, context.clock);
  if (options.json) {
    for (const PlantRow& row : rows) PrintJsonLine(context.out, PlantRowJson(row));
  } else {
    std::vector<TableRow> table;
    table.push_back(
        {{"cpm", "slot", "state", "module", "family", "version", "target", "file"}, ""});
    for (const PlantRow& row : rows) {
      const bool targeted = row.target != nullptr && row.state != PlantState::kNoFirmware;
      table.push_back(
          {{row.cpm.FullName(), row.slot ? SlotText(*row.slot) : "-", PlantStateText(row.state),
            Cell(row.ident), Cell(row.family), Cell(row.version),
            targeted && row.target->version ? Printable(row.target->version->text) : "-",
            targeted ? PrintablePath(row.target->path) : "-"},
           Printable(row.reason)});
    }
    std::vector<size_t> widths(table.front().cells.size(), 0);
    for (const TableRow& line : table) {
      for (size_t c = 0; c < line.cells.size(); ++c) {
        widths[c] = std::max(widths[c], line.cells[c].size());
      }
    }
    for (const TableRow& line : table) {
      std::string text;
      for (size_t c = 0; c < line.cells.size(); ++c) {
        text += line.cells[c];
        if (c + 1 < line.cells.size()) text.append(widths[c] - line.cells[c].size() + 2, ' ');
      }
      std::fprintf(context.out, "%s\n", text.c_str());
      if (!line.reason.empty()) std::fprintf(context.out, "    %s\n", line.reason.c_str());
    }
  }
  std::fflush(context.out);
  return PlantExitCode(rows);
}

}  // namespace zentor::tool
