#include "shell/module_list.h"

#include <utility>

#include "fwfile/firmware_identity.h"
#include "update/file_search.h"
#include "update/module_reading.h"
#include "update/run_log.h"
#include "update/run_report.h"

namespace zentor {
namespace {

// A scan of every rack: five racks of 16 positions and the last one's 16th.
constexpr size_t kRackCount = kRackMax + 1;
constexpr size_t kPositionsPerRack = 16;

std::string StandingText(ModuleStanding standing) {
  switch (standing) {
    case ModuleStanding::kOutdated:
      return "older";
    case ModuleStanding::kCurrent:
      return "the same";
    case ModuleStanding::kNewer:
      return "newer";
    case ModuleStanding::kNoFirmware:
      return "no file of its family";
    case ModuleStanding::kUnknownVersion:
      return "of unknown version";
  }
  return "";
}

std::string EmptyCellText(const SlotReading& reading) {
  const size_t answer_length = reading.answer_length;
  switch (reading.state) {
    case SlotState::kModule:
      return "";
    case SlotState::kUnreadable:
      return "(unreadable: an answer of " + std::to_string(answer_length) + " bytes)";
    case SlotState::kEmpty:
      return "(empty)";
    case SlotState::kSilent:
      return "(no answer)";
  }
  return "";
}

std::string ModulesText(size_t count) {
  return std::to_string(count) + (count == 1 ? " module" : " modules");
}

}  // namespace

size_t ScannedSlotCount() { return kRackCount * kPositionsPerRack + 1; }

std::array<std::string, kModuleColumnCount> ModuleRow::Cells() const {
  std::array<std::string, kModuleColumnCount> cells;
  cells[0] = SlotText(slot);
  cells[1] = ident;
  if (!module) return cells;
  cells[2] = family;
  cells[3] = version;
  cells[4] = file_text;
  if (standing) cells[5] = StandingText(*standing);
  return cells;
}

void ModuleList::Begin(const std::string& cpm) {
  cpm_ = cpm;
  catalog_ = Catalog{};
  folders_.clear();
  rows_.clear();
  scanning_ = true;
  end_.reset();
}

void ModuleList::SetCatalog(Catalog catalog, std::vector<std::string> folders) {
  catalog_ = std::move(catalog);
  folders_ = std::move(folders);
}

size_t ModuleList::Add(const SlotReading& reading) {
  ModuleRow row;
  row.slot = reading.shown;
  row.module = reading.state == SlotState::kModule;
  if (reading.state == SlotState::kModule) {
    // What the module reports is shown as the log would show it: no control
    // bytes reach the list.
    row.ident = LogSafeText(reading.text);
    row.family = LogSafeText(IdentFamily(reading.text));
    if (const std::optional<FirmwareVersion> version = IdentVersion(reading.text)) {
      row.version = LogSafeText(version->text);
    }
    const ModuleComparison comparison = CompareWithCatalog(catalog_, reading.text);
    row.standing = comparison.standing;
    if (comparison.target != nullptr) {
      row.file_text = FileBoxText(comparison.target->path, folders_);
    }
  } else {
    row.ident = EmptyCellText(reading);
  }
  rows_.push_back(std::move(row));
  return rows_.size() - 1;
}

void ModuleList::End(const FlashResult& result) {
  scanning_ = false;
  end_ = result;
}

std::optional<ModulePick> ModuleList::Pick(size_t index) const {
  if (index >= rows_.size()) return std::nullopt;
  const ModuleRow& row = rows_[index];
  ModulePick pick;
  pick.slot = row.slot;
  if (!row.file_text.empty()) pick.file_text = row.file_text;
  return pick;
}

size_t ModuleList::ModuleCount() const {
  size_t count = 0;
  for (const ModuleRow& row : rows_) count += row.module ? 1 : 0;
  return count;
}

std::string ModuleList::StatusText() const {
  const std::string read = std::to_string(rows_.size()) + " of " +
                           std::to_string(ScannedSlotCount()) + " slots read, " +
                           ModulesText(ModuleCount());
  if (scanning_) return "Reading the slots of " + cpm_ + ": " + read;
  if (!end_) return "";
  if (end_->ok()) return cpm_ + ": " + read;
  if (end_->outcome == FlashOutcome::kCancelled) return "Stopped: " + read;
  return ResultText();
}

std::string ModuleList::ResultText() const {
  if (!end_) return "";
  // Why the scan ended, naming the CPM (the window reaches it over Ethernet).
  const auto why = [this] { return LogSafeText(FlashResultText(*end_, {}, CpmPlace{cpm_})); };
  const size_t modules = ModuleCount();
  const std::string slots = std::to_string(rows_.size());
  switch (end_->outcome) {
    case FlashOutcome::kSucceeded:
      return "Modules of " + cpm_ + ": " + std::to_string(modules) + " in " + slots + " slots";
    case FlashOutcome::kCancelled:
      return "Modules of " + cpm_ + ": stopped after " + slots + " of " +
             std::to_string(ScannedSlotCount()) + " slots, " + ModulesText(modules) + " found";
    case FlashOutcome::kCpmNotReachable:
      return std::string(kTextNotConnected) + ": " + why();
    case FlashOutcome::kCpmNotReady:
      return std::string(kTextNotInit) + ": " + why();
    case FlashOutcome::kUnexpectedError:
      return end_->message;
    default:
      return "Modules of " + cpm_ + ": the scan ended after " + slots + " slots: " + why();
  }
}

}  // namespace zentor
