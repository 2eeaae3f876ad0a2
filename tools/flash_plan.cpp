#include "tools/flash_plan.h"

#include <array>
#include <map>
#include <optional>

#include "base/file_io.h"
#include "base/path_text.h"
#include "fwfile/firmware_identity.h"
#include "fwfile/firmware_image.h"
#include "update/module_messages.h"

namespace zentor::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr uint64_t kBlockSize = 200;
// A plan is text of a few lines per module; far more is not a plan.
constexpr uint64_t kPlanMaxBytes = 16u << 20;

enum Column { kCpm, kRack, kPos, kFirmware, kColumnCount };
constexpr std::string_view kColumnNames[kColumnCount] = {"cpm", "rack", "pos", "firmware"};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The fields of one line; nothing when a quote is not closed.
std::optional<std::vector<std::string>> SplitFields(std::string_view line, char separator) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (true) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string field;
    if (at < line.size() && line[at] == '"') {
      ++at;
      bool closed = false;
      while (at < line.size()) {
        if (line[at] == '"') {
          if (at + 1 < line.size() && line[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          closed = true;
          break;
        }
        field += line[at++];
      }
      if (!closed) return std::nullopt;
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      if (at < line.size() && line[at] != separator) return std::nullopt;
    } else {
      const size_t end = line.find(separator, at);
      field = std::string(Trim(line.substr(at, end == std::string_view::npos ? end : end - at)));
      at = end == std::string_view::npos ? line.size() : end;
    }
    fields.push_back(std::move(field));
    if (at >= line.size()) break;
    ++at;  // the separator
  }
  return fields;
}

bool Blank(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    if (!field.empty()) return false;
  }
  return true;
}

// Appended: GCC 12 at -O3 reports a false -Wrestrict for "'" + std::string(...).
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.append(text);
  quoted.push_back('\'');
  return quoted;
}

}  // namespace

FirmwareCheckResult CheckFirmware(FlashTarget& target, HexDecodeOptions hex) {
  FirmwareResult<FirmwareImage> image = LoadFirmwareFile(target.firmware, hex);
  if (!image.ok()) {
    const bool missing = image.error().kind == FirmwareErrorKind::kFileMissing;
    target.firmware_check = missing ? FirmwareCheck::kMissing : FirmwareCheck::kNotConverted;
    return {target.firmware_check,
            missing ? "firmware file " + Quoted(target.firmware) + " not found"
                    : "firmware file " + Quoted(target.firmware) +
                          " does not convert: " + FirmwareErrorText(image.error())};
  }
  target.file_ident = image->ident_text;
  target.file_family = FileFamily(image->header);
  const uint64_t size = image->bytes.size();
  const uint64_t start = image->start_offset;
  target.blocks = start < size ? static_cast<size_t>((size - start + kBlockSize - 1) / kBlockSize)
                               : 0;
  target.firmware_check = FirmwareCheck::kOk;
  return {FirmwareCheck::kOk, {}};
}

std::string ModuleIdentity(const FlashTarget& target) {
  const CpmLink& cpm = target.cpm;
  std::string where = cpm.kind == CpmLinkKind::kEthernet ? cpm.FullName()
                                                          : cpm.LinkText() + " station " +
                                                                cpm.StationText();
  return where + " slot " + std::to_string(ModuleSlot(target.slot.rack, target.slot.position));
}

namespace {

// What the header line decides: the separator and where each column is.
struct PlanHeader {
  std::array<size_t, kColumnCount> columns{};
  char separator = ',';
  size_t width = 0;
};

// Files named by several lines are read and converted once: the checked
// file and the reason it failed.
using CheckedFiles = std::map<std::string, std::pair<FlashTarget, std::string>>;

void AddProblem(CheckedPlan& plan, size_t line, const std::string& what) {
  plan.problems.push_back({line, "line " + std::to_string(line) + ": " + what});
}

// The header line: a separator, then the four columns each named once.
std::optional<PlanHeader> ReadHeader(std::string_view line, size_t number, CheckedPlan& plan) {
  const std::string_view trimmed = Trim(line);
  PlanHeader header;
  header.separator = trimmed.find(';') != std::string_view::npos &&
                             trimmed.find(',') == std::string_view::npos
                         ? ';'
                         : ',';
  const auto names = SplitFields(line, header.separator);
  if (!names) {
    AddProblem(plan, number, "the header line has a quote that is not closed");
    return std::nullopt;
  }
  header.columns.fill(SIZE_MAX);
  for (size_t k = 0; k < names->size(); ++k) {
    const std::string name = Lower((*names)[k]);
    for (size_t c = 0; c < kColumnCount; ++c) {
      if (name != kColumnNames[c]) continue;
      if (header.columns[c] != SIZE_MAX) {
        AddProblem(plan, number, "the header names the column " + name + " twice");
        return std::nullopt;
      }
      header.columns[c] = k;
    }
  }
  for (size_t c = 0; c < kColumnCount; ++c) {
    if (header.columns[c] == SIZE_MAX) {
      AddProblem(plan, number,
                 "the header line must name the columns cpm,rack,pos,firmware (" +
                     std::string(kColumnNames[c]) + " is missing)");
      return std::nullopt;
    }
  }
  header.width = names->size();
  return header;
}

// The firmware file of a target, checked once for all lines that name it.
bool TakeFirmware(FlashTarget& target, size_t line_number, CheckedFiles& checked_files,
                  HexDecodeOptions hex, CheckedPlan& plan) {
  auto [file, fresh] = checked_files.try_emplace(target.firmware);
  if (fresh) {
    file->second.first.firmware = target.firmware;
    file->second.second = CheckFirmware(file->second.first, hex).detail;
  }
  if (!file->second.first.firmware_ok()) {
    AddProblem(plan, line_number, file->second.second);
    return false;
  }
  target.file_ident = file->second.first.file_ident;
  target.file_family = file->second.first.file_family;
  target.blocks = file->second.first.blocks;
  target.firmware_check = FirmwareCheck::kOk;
  return true;
}

// One module line; nothing when it is blank or wrong (the problem is added).
std::optional<FlashTarget> ReadTarget(size_t line_number, const std::string& line,
                                      const PlanHeader& header, const fs::path& folder,
                                      HexDecodeOptions hex, CheckedFiles& checked_files,
                                      CheckedPlan& plan) {
  const auto fields = SplitFields(line, header.separator);
  if (!fields) {
    AddProblem(plan, line_number, "a quote is not closed");
    return std::nullopt;
  }
  if (Blank(*fields)) return std::nullopt;
  if (fields->size() < header.width) {
    AddProblem(plan, line_number,
               "has " + std::to_string(fields->size()) + " fields, the header " +
                   std::to_string(header.width));
    return std::nullopt;
  }
  const auto field = [&](Column column) -> const std::string& {
    return (*fields)[header.columns[column]];
  };
  FlashTarget target;
  target.line = line_number;
  const auto cpm = ParseCpmLink(field(kCpm));
  if (!cpm.ok()) {
    AddProblem(plan, line_number, cpm.error().detail);
    return std::nullopt;
  }
  target.cpm = *cpm;
  const auto slot = ParseModuleSlot(field(kRack) + ":" + field(kPos));
  if (!slot.ok()) {
    AddProblem(plan, line_number, slot.error().detail);
    return std::nullopt;
  }
  target.slot = *slot;
  const std::string& firmware = field(kFirmware);
  if (firmware.empty()) {
    AddProblem(plan, line_number, "no firmware file");
    return std::nullopt;
  }
  fs::path path(firmware);
  if (path.is_relative()) path = folder / path;
  target.firmware = PathText(path.lexically_normal());
  if (!TakeFirmware(target, line_number, checked_files, hex, plan)) return std::nullopt;
  return target;
}

// A module named by two lines, also as the same slot in another rack.
void FindRepeatedModules(CheckedPlan& plan) {
  std::map<std::string, const FlashTarget*> seen;
  for (const FlashTarget& target : plan.targets) {
    auto [it, fresh] = seen.try_emplace(ModuleIdentity(target), &target);
    if (fresh) continue;
    const FlashTarget& first = *it->second;
    AddProblem(plan, target.line,
               "module " + SlotText(target.slot) + " behind " + target.cpm.FullName() +
                   " is already on line " + std::to_string(first.line) +
                   (first.slot.rack != target.slot.rack
                        ? " (as " + SlotText(first.slot) + ", the same slot)"
                        : ""));
  }
}

}  // namespace

CheckedPlan CheckPlan(std::string_view text, const fs::path& folder, HexDecodeOptions hex) {
  CheckedPlan plan;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }

  // The header line comes first; the module lines are checked after it.
  std::optional<PlanHeader> header;
  std::vector<std::pair<size_t, std::string>> lines;
  size_t number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (header) {
      lines.emplace_back(number, std::string(line));
      continue;
    }
    header = ReadHeader(line, number, plan);
    if (!header) return plan;
  }
  if (!header) {
    plan.problems.push_back({0, "the plan has no header line cpm,rack,pos,firmware"});
    return plan;
  }

  CheckedFiles checked_files;
  for (const auto& [line_number, line] : lines) {
    auto target = ReadTarget(line_number, line, *header, folder, hex, checked_files, plan);
    if (target) plan.targets.push_back(std::move(*target));
  }
  // Checked after the loop: the targets' addresses are stable now.
  FindRepeatedModules(plan);
  if (plan.problems.empty() && plan.targets.empty()) {
    plan.problems.push_back({0, "the plan lists no module"});
  }
  return plan;
}

CheckedPlan ReadPlan(const fs::path& path, HexDecodeOptions hex) {
  std::string text;
  std::error_code detail;
  const FileReadError read = ReadWholeFile(path, text, kPlanMaxBytes, &detail);
  if (read != FileReadError::kNone) {
    CheckedPlan plan;
    std::string why = FileReadErrorText(read);
    if (detail) why += " (" + detail.message() + ")";
    plan.problems.push_back({0, "cannot read the plan " + Quoted(path.string()) + ": " + why});
    return plan;
  }
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  return CheckPlan(text, fs::absolute(folder), hex);
}

}  // namespace zentor::tool
