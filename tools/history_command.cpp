#include "tools/history_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/exit_codes.h"
#include "base/file_io.h"
#include "update/cpm_link.h"
#include "update/run_history.h"

namespace zentor::tool {
namespace {

// A history of many years of writes is a few hundred megabytes at most.
constexpr uint64_t kHistoryMaxBytes = 1ull << 30;
constexpr size_t kSha256Digits = 64;
constexpr size_t kShownShaDigits = 12;

const std::string kHistoryHelp =
    std::string(
        "Usage: zentor-tool history [--cpm CPM] [--module RACK:POS] [--since DATE]\n"
        "                           [--sha256 HASH] [--json] [--history FILE]\n"
        "\n"
        "Shows the write attempts that zentor, its window and zentor-tool recorded in\n"
        "their history (zentor-history.jsonl beside the log that 'zentor-tool --help'\n"
        "names), oldest first and newest last: what went into a module, and which\n"
        "modules got an image. Every option narrows the records shown:\n"
        "  --cpm CPM          the CPM as 'zentor-tool flash --cpm' takes it\n"
        "  --module RACK:POS  the module's slot\n"
        "  --since DATE       from DATE on, in UTC: YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS\n"
        "  --sha256 HASH      the SHA-256 of the .zpk file or of the image written\n"
        "  --json             the records as JSON lines, one per record\n"
        "  --history FILE     another history file\n"
        "A line of the file that is no record (the last one cut short by a write\n"
        "that did not finish, say) is skipped with a note on standard error.\n"
        "Ends with 0 (also when no record matches), 1 when the history cannot be\n"
        "read, 64 for a usage error.\n\n") +
    kExitStatusHelp;

struct HistoryOptions {
  std::string cpm;
  std::string module;
  std::string since;
  std::string sha256;
  std::string history;
  bool json = false;
};

bool Digits(const std::string& text, size_t from, size_t count) {
  if (text.size() < from + count) return false;
  return std::all_of(text.begin() + static_cast<ptrdiff_t>(from),
                     text.begin() + static_cast<ptrdiff_t>(from + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The start of a record's time that the date is compared with: the date
// itself ("2027-01-02") or the date with the time ("2027-01-02T10:00:00");
// nothing for any other text.
std::optional<std::string> SinceKey(const std::string& text) {
  std::string date = text;
  if (!date.empty() && (date.back() == 'Z' || date.back() == 'z')) date.pop_back();
  const bool day = date.size() == 10 && Digits(date, 0, 4) && date[4] == '-' &&
                   Digits(date, 5, 2) && date[7] == '-' && Digits(date, 8, 2);
  const bool time = date.size() == 19 && Digits(date, 0, 4) && date[4] == '-' &&
                    Digits(date, 5, 2) && date[7] == '-' && Digits(date, 8, 2) &&
                    (date[10] == 'T' || date[10] == ' ') && Digits(date, 11, 2) &&
                    date[13] == ':' && Digits(date, 14, 2) && date[16] == ':' &&
                    Digits(date, 17, 2);
  if (!day && !time) return std::nullopt;
  if (time) date[10] = 'T';
  return date;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsSha256(const std::string& text) {
  return text.size() == kSha256Digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Shown(const std::optional<std::string>& text) {
  return text ? Printable(*text) : std::string("-");
}

std::string Table(const std::vector<const HistoryRecord*>& records) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"time", "program", "cpm", "module", "result", "before", "after", "image",
                  "firmware", "reason"});
  for (const HistoryRecord* record : records) {
    rows.push_back({Printable(record->time), Printable(record->program), Printable(record->cpm),
                    std::to_string(record->rack) + ":" + std::to_string(record->pos),
                    Printable(record->result), Shown(record->ident_before),
                    Shown(record->ident_after),
                    record->image_sha256.empty()
                        ? std::string("-")
                        : Printable(record->image_sha256.substr(0, kShownShaDigits)),
                    PrintablePath(record->firmware), Printable(record->reason)});
  }
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string table;
  for (const auto& row : rows) {
    std::string text;
    for (size_t c = 0; c < row.size(); ++c) {
      text += c + 1 < row.size() ? Padded(row[c], widths[c] + 2) : row[c];
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    table += text + "\n";
  }
  return table;
}

}  // namespace

int RunHistoryCommand(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  HistoryOptions options;
  app.add_option("--cpm", options.cpm);
  app.add_option("--module", options.module);
  app.add_option("--since", options.since);
  app.add_option("--sha256", options.sha256);
  app.add_option("--history", options.history);
  app.add_flag("--json", options.json);
  const char* help = kHistoryHelp.c_str();
  if (auto code = ParseCommand(app, "history", args, help, context)) return *code;
  const auto usage = [&](const std::string& error) {
    return UsageError(context, "history", error);
  };

  std::optional<std::string> cpm;
  if (app.count("--cpm") != 0) {
    const auto link = ParseCpmLink(options.cpm);
    if (!link.ok()) return usage("--cpm: " + link.error().detail);
    cpm = link->FullName();
  }
  std::optional<FlashSlot> slot;
  if (app.count("--module") != 0) {
    const auto module = ParseModuleSlot(options.module);
    if (!module.ok()) return usage("--module: " + module.error().detail);
    slot = *module;
  }
  std::optional<std::string> since;
  if (app.count("--since") != 0) {
    since = SinceKey(options.since);
    if (!since) return usage("--since needs a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (UTC)");
  }
  std::optional<std::string> sha;
  if (app.count("--sha256") != 0) {
    if (!IsSha256(options.sha256)) return usage("--sha256 needs 64 hexadecimal digits");
    sha = Lower(options.sha256);
  }

  const std::string path = app.count("--history") != 0 ? options.history : context.history_path;
  std::string text;
  std::error_code detail;
  const FileReadError read = ReadWholeFile(path, text, kHistoryMaxBytes, &detail);
  if (read == FileReadError::kMissing && app.count("--history") == 0) {
    // No write was recorded here yet.
    std::fprintf(context.err, "zentor-tool history: no history yet ('%s')\n",
                 PrintablePath(path).c_str());
    if (!options.json) std::fputs(Table({}).c_str(), context.out);
    return exit_code::kSuccess;
  }
  if (read != FileReadError::kNone) {
    std::fprintf(context.err, "zentor-tool history: cannot read '%s': %s%s\n",
                 PrintablePath(path).c_str(), FileReadErrorText(read),
                 detail ? (" (" + detail.message() + ")").c_str() : "");
    return exit_code::kFileNotFound;
  }
  const HistoryReading reading = ReadHistory(text);
  for (const std::string& note : reading.notes) {
    std::fprintf(context.err, "zentor-tool history: %s: %s\n", PrintablePath(path).c_str(),
                 note.c_str());
  }
  std::vector<const HistoryRecord*> chosen;
  for (const HistoryRecord& record : reading.records) {
    if (cpm && record.cpm != *cpm) continue;
    if (slot && (record.rack != slot->rack || record.pos != slot->position)) continue;
    if (since && record.time.compare(0, since->size(), *since) < 0) continue;
    if (sha && Lower(record.file_sha256) != *sha && Lower(record.image_sha256) != *sha) continue;
    chosen.push_back(&record);
  }
  // Newest last, whatever order parallel programs appended in.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const HistoryRecord* a, const HistoryRecord* b) { return a->time < b->time; });
  if (options.json) {
    for (const HistoryRecord* record : chosen) {
      std::fprintf(context.out, "%s\n", HistoryLine(*record).c_str());
    }
  } else {
    std::fputs(Table(chosen).c_str(), context.out);
  }
  std::fflush(context.out);
  return exit_code::kSuccess;
}

}  // namespace zentor::tool
