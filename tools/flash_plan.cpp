#include "tools/flash_plan.h"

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

bool CheckFirmware(FlashTarget& target, std::string* error, HexDecodeOptions hex) {
  FirmwareResult<FirmwareImage> image = LoadFirmwareFile(target.firmware, hex);
  if (!image.ok()) {
    if (error != nullptr) {
      *error = image.error().kind == FirmwareErrorKind::kFileMissing
                   ? "firmware file " + Quoted(target.firmware) + " not found"
                   : "firmware file " + Quoted(target.firmware) +
                         " does not convert: " + FirmwareErrorText(image.error());
    }
    target.firmware_check = image.error().kind == FirmwareErrorKind::kFileMissing
                                ? FirmwareCheck::kMissing
                                : FirmwareCheck::kNotConverted;
    return false;
  }
  target.file_ident = image->ident_text;
  target.file_family = FileFamily(image->header);
  const uint64_t size = image->bytes.size();
  const uint64_t start = image->start_offset;
  target.blocks = start < size ? static_cast<size_t>((size - start + kBlockSize - 1) / kBlockSize)
                               : 0;
  target.firmware_check = FirmwareCheck::kOk;
  return true;
}

std::string ModuleIdentity(const FlashTarget& target) {
  const CpmLink& cpm = target.cpm;
  std::string where = cpm.kind == CpmLinkKind::kEthernet ? cpm.FullName()
                                                          : cpm.LinkText() + " station " +
                                                                cpm.StationText();
  return where + " slot " + std::to_string(ModuleSlot(target.slot.rack, target.slot.position));
}

CheckedPlan CheckPlan(std::string_view text, const fs::path& folder, HexDecodeOptions hex) {
  CheckedPlan plan;
  const auto problem = [&plan](size_t line, std::string what) {
    plan.problems.push_back({line, "line " + std::to_string(line) + ": " + what});
  };
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }

  std::optional<std::array<size_t, kColumnCount>> columns;
  char separator = ',';
  size_t width = 0;
  std::map<std::string, const FlashTarget*> seen;
  // Files named by several lines are read and converted once.
  std::map<std::string, std::pair<FlashTarget, std::string>> checked_files;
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
    if (columns) {
      lines.emplace_back(number, std::string(line));
      continue;
    }
    // The header line decides the separator and the columns.
    separator = trimmed.find(';') != std::string_view::npos &&
                        trimmed.find(',') == std::string_view::npos
                    ? ';'
                    : ',';
    const auto names = SplitFields(line, separator);
    if (!names) {
      problem(number, "the header line has a quote that is not closed");
      return plan;
    }
    std::array<size_t, kColumnCount> found{};
    found.fill(SIZE_MAX);
    for (size_t k = 0; k < names->size(); ++k) {
      const std::string name = Lower((*names)[k]);
      for (size_t c = 0; c < kColumnCount; ++c) {
        if (name != kColumnNames[c]) continue;
        if (found[c] != SIZE_MAX) {
          problem(number, "the header names the column " + name + " twice");
          return plan;
        }
        found[c] = k;
      }
    }
    for (size_t c = 0; c < kColumnCount; ++c) {
      if (found[c] == SIZE_MAX) {
        problem(number, "the header line must name the columns cpm,rack,pos,firmware (" +
                            std::string(kColumnNames[c]) + " is missing)");
        return plan;
      }
    }
    columns = found;
    width = names->size();
  }
  if (!columns) {
    plan.problems.push_back({0, "the plan has no header line cpm,rack,pos,firmware"});
    return plan;
  }

  for (const auto& [line_number, line] : lines) {
    const auto fields = SplitFields(line, separator);
    if (!fields) {
      problem(line_number, "a quote is not closed");
      continue;
    }
    if (Blank(*fields)) continue;
    if (fields->size() < width) {
      problem(line_number, "has " + std::to_string(fields->size()) + " fields, the header " +
                               std::to_string(width));
      continue;
    }
    FlashTarget target;
    target.line = line_number;
    std::string error;
    const auto cpm = ParseCpmLink((*fields)[(*columns)[kCpm]], &error);
    if (!cpm) {
      problem(line_number, error);
      continue;
    }
    target.cpm = *cpm;
    const std::string slot_text = (*fields)[(*columns)[kRack]] + ":" + (*fields)[(*columns)[kPos]];
    const auto slot = ParseModuleSlot(slot_text, &error);
    if (!slot) {
      problem(line_number, error);
      continue;
    }
    target.slot = *slot;
    const std::string& firmware = (*fields)[(*columns)[kFirmware]];
    if (firmware.empty()) {
      problem(line_number, "no firmware file");
      continue;
    }
    fs::path path(firmware);
    if (path.is_relative()) path = folder / path;
    target.firmware = PathText(path.lexically_normal());

    auto [file, fresh] = checked_files.try_emplace(target.firmware);
    if (fresh) {
      file->second.first.firmware = target.firmware;
      CheckFirmware(file->second.first, &file->second.second, hex);
    }
    if (!file->second.first.firmware_ok()) {
      problem(line_number, file->second.second);
      continue;
    }
    target.file_ident = file->second.first.file_ident;
    target.file_family = file->second.first.file_family;
    target.blocks = file->second.first.blocks;
    target.firmware_check = FirmwareCheck::kOk;
    plan.targets.push_back(std::move(target));
  }

  // Checked after the loop: the targets' addresses are stable now.
  for (const FlashTarget& target : plan.targets) {
    auto [it, fresh] = seen.try_emplace(ModuleIdentity(target), &target);
    if (!fresh) {
      const FlashTarget& first = *it->second;
      problem(target.line, "module " + SlotText(target.slot) + " behind " + target.cpm.FullName() +
                               " is already on line " + std::to_string(first.line) +
                               (first.slot.rack != target.slot.rack
                                    ? " (as " + SlotText(first.slot) + ", the same slot)"
                                    : ""));
    }
  }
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
