#include "update/run_history.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace zentor {
namespace {

using json = nlohmann::ordered_json;

constexpr double kHundredthsPerSecond = 100.0;

json OptionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

bool Text(const json& object, const char* key, std::string& into) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  into = found->get<std::string>();
  return true;
}

bool OptionalText(const json& object, const char* key, std::optional<std::string>& into) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    into.reset();
    return true;
  }
  if (!found->is_string()) return false;
  into = found->get<std::string>();
  return true;
}

bool Count(const json& object, const char* key, unsigned& into) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return false;
  into = found->get<unsigned>();
  return true;
}

}  // namespace

const char* HistoryResultText(HistoryResult result) {
  switch (result) {
    case HistoryResult::kWritten:
      return "written";
    case HistoryResult::kFailed:
      return "failed";
    case HistoryResult::kDeclined:
      return "declined";
    case HistoryResult::kRefused:
      return "refused";
    case HistoryResult::kCancelled:
      return "cancelled";
  }
  return "failed";
}

std::string HistoryLine(const HistoryRecord& record) {
  const json object = {
      {"time", record.time},
      {"host", record.host},
      {"user", record.user},
      {"program", record.program},
      {"version", record.version},
      {"cpm", record.cpm},
      {"rack", record.rack},
      {"pos", record.pos},
      {"ident_before", OptionalText(record.ident_before)},
      {"ident_after", OptionalText(record.ident_after)},
      {"firmware", record.firmware},
      {"file_sha256", record.file_sha256},
      {"image_sha256", record.image_sha256},
      {"result", record.result},
      {"reason", record.reason},
      {"exit_code", record.exit_code},
      {"seconds", std::round(record.seconds * kHundredthsPerSecond) / kHundredthsPerSecond},
      {"allowed", record.allowed},
  };
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<HistoryRecord> ParseHistoryLine(std::string_view line) {
  const json object = json::parse(line, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  HistoryRecord record;
  // What a reader needs to answer "what went into this module" and "which
  // modules got this image" must be there; the rest may be missing.
  if (!Text(object, "time", record.time) || !Text(object, "cpm", record.cpm) ||
      !Count(object, "rack", record.rack) || !Count(object, "pos", record.pos) ||
      !Text(object, "result", record.result)) {
    return std::nullopt;
  }
  Text(object, "host", record.host);
  Text(object, "user", record.user);
  Text(object, "program", record.program);
  Text(object, "version", record.version);
  Text(object, "firmware", record.firmware);
  Text(object, "file_sha256", record.file_sha256);
  Text(object, "image_sha256", record.image_sha256);
  Text(object, "reason", record.reason);
  if (!OptionalText(object, "ident_before", record.ident_before) ||
      !OptionalText(object, "ident_after", record.ident_after)) {
    return std::nullopt;
  }
  const auto code = object.find("exit_code");
  if (code != object.end() && code->is_number_integer()) record.exit_code = code->get<int>();
  const auto seconds = object.find("seconds");
  if (seconds != object.end() && seconds->is_number()) record.seconds = seconds->get<double>();
  const auto allowed = object.find("allowed");
  if (allowed != object.end() && allowed->is_array()) {
    for (const json& item : *allowed) {
      if (item.is_string()) record.allowed.push_back(item.get<std::string>());
    }
  }
  return record;
}

HistoryReading ReadHistory(std::string_view text) {
  HistoryReading reading;
  size_t start = 0;
  size_t number = 0;
  while (start < text.size()) {
    ++number;
    size_t end = text.find('\n', start);
    const bool cut = end == std::string_view::npos;
    if (cut) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::optional<HistoryRecord> record = ParseHistoryLine(line);
    if (record) {
      reading.records.push_back(std::move(*record));
    } else if (cut) {
      reading.notes.push_back("the last line is cut short (a write that did not finish); skipped");
    } else {
      reading.notes.push_back("line " + std::to_string(number) + " is no record; skipped");
    }
  }
  return reading;
}

RunHistory::RunHistory(LineFile& file, HistoryOrigin origin, Warning warning)
    : file_(file), origin_(std::move(origin)), warning_(std::move(warning)) {}

bool RunHistory::Append(HistoryRecord record) {
  record.time = origin_.utc_time ? origin_.utc_time() : std::string();
  record.host = origin_.host;
  record.user = origin_.user;
  record.program = origin_.program;
  record.version = origin_.version;
  const LineAppendResult appended = file_.AppendLine(HistoryLine(record));
  if (appended.ok()) return true;
  if (!warned_.exchange(true) && warning_) {
    warning_("the history '" + file_.Path() + "' cannot be written (" + appended.error +
             "); the runs go on without it");
  }
  return false;
}

}  // namespace zentor
