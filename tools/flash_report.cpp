#include "tools/flash_report.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/path_text.h"

namespace zentor::tool {
namespace {

using json = nlohmann::ordered_json;

// Reports of thousands of targets are a few megabytes.
constexpr uint64_t kReportMaxBytes = 256u << 20;
constexpr double kSecondsPerHundredth = 100.0;

json OptionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

bool IsText(const json& object, const char* key) {
  return object.contains(key) && object[key].is_string();
}

bool IsCount(const json& object, const char* key) {
  return object.contains(key) && object[key].is_number_unsigned();
}

// The target a report line names and its result; nothing for a line that
// is no record.
std::optional<std::pair<FlashTarget, std::string>> RecordOfLine(const json& object) {
  if (!object.is_object() || !IsText(object, "result") || !IsText(object, "cpm") ||
      !IsText(object, "firmware") || !IsCount(object, "rack") || !IsCount(object, "pos") ||
      !object.contains("port")) {
    return std::nullopt;
  }
  std::string cpm = object["cpm"].get<std::string>();
  if (IsCount(object, "port")) {
    cpm += ":" + std::to_string(object["port"].get<uint64_t>());
  } else if (!object["port"].is_null()) {
    return std::nullopt;
  }
  const auto link = ParseCpmLink(cpm);
  const auto slot = ParseModuleSlot(std::to_string(object["rack"].get<uint64_t>()) + ":" +
                                    std::to_string(object["pos"].get<uint64_t>()));
  if (!link.ok() || !slot.ok()) return std::nullopt;
  FlashTarget target;
  target.cpm = *link;
  target.slot = *slot;
  target.firmware = object["firmware"].get<std::string>();
  return std::make_pair(std::move(target), object["result"].get<std::string>());
}

}  // namespace

const char* TargetResultText(TargetResult result) {
  switch (result) {
    case TargetResult::kWritten:
      return "written";
    case TargetResult::kCurrent:
      return "current";
    case TargetResult::kFailed:
      return "failed";
    case TargetResult::kCancelled:
      return "cancelled";
    case TargetResult::kWouldWrite:
      return "would-write";
  }
  return "failed";
}

std::string RecordJson(const TargetRecord& record) {
  json object = {
      {"line", record.line},
      {"cpm", record.cpm},
      {"port", record.port ? json(*record.port) : json(nullptr)},
      {"rack", record.rack},
      {"pos", record.pos},
      {"firmware", record.firmware},
      {"ident_before", OptionalText(record.ident_before)},
      {"ident_after", OptionalText(record.ident_after)},
      {"result", TargetResultText(record.result)},
      {"reason", record.reason},
      {"exit_code", record.exit_code},
      {"start", record.start},
      {"seconds", std::round(record.seconds * kSecondsPerHundredth) / kSecondsPerHundredth},
      {"file_sha256", record.file_sha256},
      {"image_sha256", record.image_sha256},
      {"allowed", record.allowed},
  };
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ResumeKey(const FlashTarget& target) {
  return ModuleIdentity(target) + " firmware " + target.firmware;
}

ReportFileError ReportFile::Open(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.open(path, std::ios::out | std::ios::app);
  if (!file_.is_open()) {
    return {ReportFileErrorKind::kNotOpened, FileReadError::kNone,
            "cannot write the report '" + PathText(path) + "'"};
  }
  return {};
}

bool ReportFile::Write(const TargetRecord& record) {
  const std::string line = RecordJson(record) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.is_open() || !file_.good()) return false;
  file_.write(line.data(), static_cast<std::streamsize>(line.size()));
  file_.flush();
  return file_.good();
}

Result<ResumeSet, ReportFileError> ReadResumeSet(const std::filesystem::path& path) {
  std::string text;
  std::error_code detail;
  const FileReadError read = ReadWholeFile(path, text, kReportMaxBytes, &detail);
  if (read != FileReadError::kNone) {
    std::string why = "cannot read the report '" + PathText(path) + "': " + FileReadErrorText(read);
    if (detail) why += " (" + detail.message() + ")";
    return ReportFileError{ReportFileErrorKind::kNotRead, read, std::move(why)};
  }
  ResumeSet set;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json object = json::parse(line, nullptr, false);
    const std::optional<std::pair<FlashTarget, std::string>> record = RecordOfLine(object);
    if (!record) {
      // Not a record of this tool (or a line cut by a crash): it decides nothing.
      ++set.skipped_lines;
      continue;
    }
    if (record->second == TargetResultText(TargetResult::kWritten) ||
        record->second == TargetResultText(TargetResult::kCurrent)) {
      set.done.insert(ResumeKey(record->first));
    }
  }
  return set;
}

}  // namespace zentor::tool
