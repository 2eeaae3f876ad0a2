#pragma once

// The Win32 window's list of the CPM's modules: a dialog of its own beside
// the main window, not modal, with a list view in report view that grows
// while the scan reads the slots, a status line, Stop and Close. Picking a
// row (a click or the arrow keys) hands its index to the main window, which
// sets Rack, Position and the firmware file; closing the list while the scan
// goes stops the scan.

#include <windows.h>

#include <cstddef>
#include <functional>

#include "base/wide_text.h"
#include "shell/module_list.h"

namespace zentor {

// The list's controls, by their dialog item ids.
enum ModuleListControlId : int {
  kModuleTable = 201,
  kModuleStatus,
  kModuleStopButton,
  kModuleCloseButton,
};

class ModuleListWindow {
 public:
  // Made hidden, owned by owner; text (which outlives the list) turns the
  // core's texts into the controls'.
  ModuleListWindow(HWND owner, const WideTextCodec& text);
  ~ModuleListWindow();
  ModuleListWindow(const ModuleListWindow&) = delete;
  ModuleListWindow& operator=(const ModuleListWindow&) = delete;

  HWND Window() const { return window_; }
  HWND Control(ModuleListControlId id) const;
  // Shows the list beside its owner (on the first showing) and in front.
  void Show();

  // What the run controller tells about the list, on the window's thread.
  void ScanBegins(const ModuleList& list);
  void RowAdded(const ModuleList& list, size_t index);
  void ScanEnds(const ModuleList& list);

  // The person picked the row of this index.
  std::function<void(size_t index)> on_pick;
  // Stop was pressed, or the list was closed while the scan went on.
  std::function<void()> on_stop;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void BuildControls();
  void LayOut();
  void ShowStatus(const ModuleList& list);
  void Hide();

  HWND owner_ = nullptr;
  const WideTextCodec& text_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  bool scanning_ = false;
  bool placed_ = false;
};

}  // namespace zentor
