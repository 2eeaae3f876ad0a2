#pragma once

// The window's list of a CPM's modules, the same for every toolkit: one row
// per slot as the scan reads it (slot, identification, family, version), and
// beside each module the newest file of its family in the firmware folders
// and whether the module is older, the same or newer. Picking a row gives the
// rack, the position and, when the folders hold a file of the module's
// family, the text for the file box. The run controller fills it on the
// window's thread; a window shows its rows and its status line.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "update/firmware_catalog.h"
#include "update/flash_session.h"

namespace zentor {

// The scan's reading of one slot (update/module_reading.h, which the Qt
// window does not include: a member of it is named like one of Qt's words).
struct SlotReading;

// The list's columns, in order.
inline constexpr size_t kModuleColumnCount = 6;
inline constexpr std::array<const char*, kModuleColumnCount> kModuleColumnTitles = {
    "Slot", "Identification", "Family", "Version", "Newest file", "Module is"};

// The dialog's caption, its buttons and the main window's button.
inline constexpr char kModulesButtonText[] = "Modules...";
inline constexpr char kModulesCaption[] = "Modules of the CPM";
inline constexpr char kModulesStopText[] = "Stop";
inline constexpr char kModulesCloseText[] = "Close";

struct ModuleRow {
  FlashSlot slot;  // as the slot is shown (the last one of the racks as 4:16)
  bool module = false;  // a module answered with its identification
  // The identification text; without a module why ("(empty)").
  std::string ident;
  std::string family;   // a module: its family, when it names one
  std::string version;  // a module: the version it names, when it names one
  // The newest usable file of the module's family, as the file box takes
  // it (a bare name when it lies in a firmware folder); empty: none.
  std::string file_text;
  std::optional<ModuleStanding> standing;  // a module

  // The texts of the row's cells, in the columns' order: "0:3", "IO16
  // DIGITAL V2.00", "IO16", "V2.00", "io16-v2.03.zpk", "older"; a slot
  // without a module says why in the identification cell ("(empty)", "(no
  // answer)", "(unreadable: an answer of 12 bytes)").
  std::array<std::string, kModuleColumnCount> Cells() const;
};

// What picking a row puts into the window.
struct ModulePick {
  FlashSlot slot;
  // The file box's new text; nothing: the box keeps its text.
  std::optional<std::string> file_text;
};

class ModuleList {
 public:
  // A new scan of the CPM named cpm ("127.0.0.1:61682") begins: no rows.
  void Begin(const std::string& cpm);
  // The firmware files of the folders, read at the scan's start; the rows
  // added from now on are compared with them. folders make the file box's
  // texts (FileBoxText).
  void SetCatalog(Catalog catalog, std::vector<std::string> folders);
  // The slot read: its row is appended; returns its index.
  size_t Add(const SlotReading& reading);
  // The scan ended: result says how (kSucceeded when every slot was read,
  // kCancelled when it was stopped).
  void End(const FlashResult& result);

  const std::vector<ModuleRow>& rows() const { return rows_; }
  bool scanning() const { return scanning_; }
  // How the scan ended; kSucceeded before its end.
  FlashResult EndResult() const { return end_.value_or(FlashResult{}); }
  // The row's rack, position and file; nothing for a row that is not there.
  std::optional<ModulePick> Pick(size_t index) const;
  // One line under the list: "Reading the slots of 127.0.0.1:61682: 12 of
  // 81 slots read, 3 modules", "127.0.0.1:61682: 81 of 81 slots read, 3
  // modules", "Stopped: 12 of 81 slots read, 3 modules", or why the scan
  // failed (ResultText).
  std::string StatusText() const;
  // How the scan ended, for the main window's bar: "Modules of
  // 127.0.0.1:61682: 3 in 81 slots", "Modules of 127.0.0.1:61682: stopped
  // after 12 of 81 slots, 3 modules found", or the failure's headline and
  // reason ("PLC not connected. Check IP adress.: CPM not reachable: ...").
  std::string ResultText() const;

 private:
  size_t ModuleCount() const;

  std::string cpm_;
  Catalog catalog_;
  std::vector<std::string> folders_;
  std::vector<ModuleRow> rows_;
  bool scanning_ = false;
  std::optional<FlashResult> end_;
};

// The slots a scan of every rack reads: racks 0 to 4, position 16 of one
// being position 0 of the next.
size_t ScannedSlotCount();

}  // namespace zentor
