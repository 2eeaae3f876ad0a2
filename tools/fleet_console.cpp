#include "tools/fleet_console.h"

#include <algorithm>

#include "tools/tool_args.h"

namespace zentor::tool {
namespace {

constexpr int64_t kTenths = 10;
constexpr int64_t kPercent = 100;
constexpr size_t kBarWidth = 30;

std::string Percent(int64_t position, int64_t maximum) {
  const int64_t percent = maximum > 0 ? position * kPercent / maximum : kPercent;
  char text[24];
  std::snprintf(text, sizeof text, "%3lld %%", static_cast<long long>(percent));
  return text;
}

std::string Bar(double share) {
  const auto filled = static_cast<size_t>(std::clamp(share, 0.0, 1.0) * kBarWidth);
  return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Optional(const std::optional<std::string>& text) {
  return text ? Printable(*text) : "-";
}

}  // namespace

std::string TargetLabel(const FlashTarget& target) {
  std::string label = target.line > 0 ? "line " + std::to_string(target.line) + ": " : "";
  return label + target.cpm.FullName() + " module " + SlotText(target.slot);
}

FleetConsole::FleetConsole(std::FILE* err, bool terminal, std::FILE* json_out,
                           ReportFile* report, size_t total)
    : err_(err), terminal_(terminal), json_out_(json_out), report_(report), total_(total) {}

// Standard error whose reader went away (a pipe into `head`) fails every
// write: the console stops writing there, and the targets go on.
void FleetConsole::FlushErr() {
  if (err_ != nullptr && (std::fflush(err_) != 0 || std::ferror(err_) != 0)) err_ = nullptr;
}

void FleetConsole::Erase() {
  if (drawn_width_ == 0 || err_ == nullptr) return;
  std::fprintf(err_, "\r%s\r", std::string(drawn_width_, ' ').c_str());
  drawn_width_ = 0;
}

void FleetConsole::Draw() {
  if (!terminal_ || running_.empty() || err_ == nullptr) return;
  std::string line;
  if (total_ == 1) {
    const auto& [target, running] = *running_.begin();
    if (running.view) {
      line = TargetLabel(*target) + " " + Bar(running.view->percent / double{kPercent}) + " " +
             ProgressLineText(*running.view);
    } else {
      const double share = running.maximum > 0 ? static_cast<double>(running.position) /
                                                     static_cast<double>(running.maximum)
                                               : 0.0;
      line = TargetLabel(*target) + " " + Bar(share) + " " +
             Percent(running.position, running.maximum) + "  block " +
             std::to_string(std::max<int64_t>(running.position, 0)) + " of " +
             std::to_string(running.maximum);
    }
  } else {
    double share = static_cast<double>(done_);
    for (const auto& [target, running] : running_) {
      if (running.maximum > 0) {
        share += static_cast<double>(running.position) / static_cast<double>(running.maximum);
      }
    }
    share /= static_cast<double>(std::max<size_t>(total_, 1));
    line = std::to_string(done_) + " of " + std::to_string(total_) + " done, " +
           std::to_string(running_.size()) + " running " + Bar(share) + " " +
           Percent(static_cast<int64_t>(share * kPercent * kPercent), kPercent * kPercent);
  }
  const size_t width = std::max(line.size(), drawn_width_);
  std::fprintf(err_, "\r%s", Padded(line, width).c_str());
  FlushErr();
  drawn_width_ = width;
}

void FleetConsole::Say(const std::string& line) {
  Erase();
  if (err_ != nullptr) std::fprintf(err_, "%s\n", line.c_str());
  FlushErr();
  Draw();
}

void FleetConsole::TargetStarts(const FlashTarget& target) {
  running_[&target] = Running{};
  if (!terminal_) Say(TargetLabel(target) + ": begins (" + PrintablePath(target.firmware) + ")");
  Draw();
}

void FleetConsole::TargetProgress(const FlashTarget& target, int64_t position, int64_t maximum) {
  Running& running = running_[&target];
  running.position = position;
  running.maximum = maximum;
  if (terminal_) {
    Draw();
    return;
  }
  // One module's lines come from its views once they come.
  if (running.view) return;
  const int64_t tenths = maximum > 0 ? position * kTenths / maximum : 0;
  while (running.tenths < tenths) {
    ++running.tenths;
    Say(TargetLabel(target) + ": " + std::to_string(running.tenths * kTenths) + " %");
  }
}

void FleetConsole::TargetView(const FlashTarget& target, const ProgressView& view) {
  // A plan's targets keep their bar of blocks and their lines per tenth.
  if (total_ != 1) return;
  Running& running = running_[&target];
  running.view = view;
  if (terminal_) {
    Draw();
    return;
  }
  if (running.plain.Takes(view)) Say(TargetLabel(target) + ": " + ProgressLineText(view));
}

void FleetConsole::TargetNote(const FlashTarget& target, const std::string& text) {
  Say(TargetLabel(target) + ": " + text);
}

void FleetConsole::TargetEnds(const FlashTarget& target, const TargetRecord& record) {
  running_.erase(&target);
  ++done_;
  std::string line = TargetLabel(target) + ": " + TargetResultText(record.result);
  if (!record.reason.empty()) line += ": " + record.reason;
  Say(line);
  if (json_out_ != nullptr) {
    std::fprintf(json_out_, "%s\n", RecordJson(record).c_str());
    if (std::fflush(json_out_) != 0 || std::ferror(json_out_) != 0) json_out_ = nullptr;
  }
  if (report_ != nullptr && !report_->Write(record)) {
    if (report_ok_) Say("zentor-tool: the report could not be written; records are missing there");
    report_ok_ = false;
  }
}

void FleetConsole::Interrupted(int count) {
  if (count == 1) {
    Say("zentor-tool: interrupted: no further target starts, running ones finish "
        "(interrupt again to stop them at their next safe point)");
  } else if (count == 2) {
    Say("zentor-tool: interrupted again: running targets stop at their next safe point");
  }
}

void FleetConsole::Finish() {
  Erase();
  FlushErr();
}

std::string SummaryTable(const FleetOutcome& outcome) {
  struct Row {
    std::string line, cpm, module, result, before, after, seconds, reason;
  };
  std::vector<Row> rows;
  rows.push_back({"line", "cpm", "module", "result", "before", "after", "seconds", "reason"});
  for (const TargetRecord& record : outcome.records) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", record.seconds);
    const std::string cpm =
        record.port ? record.cpm + ":" + std::to_string(*record.port) : record.cpm;
    rows.push_back({record.line > 0 ? std::to_string(record.line) : "-", cpm,
                    std::to_string(record.rack) + ":" + std::to_string(record.pos),
                    TargetResultText(record.result), Optional(record.ident_before),
                    Optional(record.ident_after), seconds, Printable(record.reason)});
  }
  const auto add_targets = [&rows](const std::vector<const FlashTarget*>& targets,
                                   const char* result) {
    for (const FlashTarget* target : targets) {
      rows.push_back({target->line > 0 ? std::to_string(target->line) : "-",
                      target->cpm.FullName(), SlotText(target->slot), result, "-", "-", "-", ""});
    }
  };
  add_targets(outcome.not_started, "not started");
  add_targets(outcome.resumed, "done before");
  std::vector<size_t> widths(8, 0);
  for (const Row& row : rows) {
    const std::string* cells[] = {&row.line,   &row.cpm,   &row.module,  &row.result,
                                  &row.before, &row.after, &row.seconds, &row.reason};
    for (size_t c = 0; c < 8; ++c) widths[c] = std::max(widths[c], cells[c]->size());
  }
  std::string table;
  for (const Row& row : rows) {
    const std::string* cells[] = {&row.line,   &row.cpm,   &row.module,  &row.result,
                                  &row.before, &row.after, &row.seconds, &row.reason};
    std::string text;
    for (size_t c = 0; c < 8; ++c) {
      text += c + 1 < 8 ? Padded(*cells[c], widths[c] + 2) : *cells[c];
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    table += text + "\n";
  }
  return table;
}

}  // namespace zentor::tool
