#pragma once

// The program's one window on Windows: the fixed dialog in which the user
// enters how to reach the CPM, which module to update and which firmware file
// to write, and presses FLASH (or Read module, which writes nothing). Win32
// controls with the designed captions, places, ranges and tab order, scaled
// to the monitor's pixel density. The run is the shell's RunController, for
// which the window is the surface: the run's calls reach the controls
// through a message posted to the window. Every input is disabled while a
// run goes on; the progress bar carries the run's phase and share as its
// text, and the last result after it.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/wide_text.h"
#include "shell/run_controller.h"
#include "shell/win32/module_list_window.h"
#include "shell/settings.h"
#include "shell/win32/win32_boxes.h"
#include "shell/window_env.h"
#include "shell/window_place.h"
#include "update/message_boxes.h"

namespace zentor {

// What every window takes, and how this one ends.
struct MainDialogEnv : WindowEnv {
  // The conversion of the core's texts for the controls; must be set.
  const WideTextCodec* text = nullptr;
  // The window ends the thread's message loop when it is destroyed.
  bool quit_on_close = false;
};

// The pixel density the designed sizes and places are given for.
inline constexpr int kDesignedDpi = 96;

// The controls, by their dialog item ids, in the designed order; named by
// what they are, as the Qt window's members are (its object names keep the
// designed control names).
enum ControlId : int {
  kConnectGroup = 101,
  kAddressLabel,
  kAddressBox,
  kUsePortBox,
  kPortEdit,
  kModuleGroup,
  kRackLabel,
  kPositionLabel,
  kRackBox,
  kRackButtons,
  kPositionBox,
  kPositionButtons,
  kFlashButton,
  kProgressBar,
  kFileBox,
  // Added to the design in its free room: Read module beside FLASH, Browse
  // under the file box's start.
  kReadButton,
  kBrowseButton,
  // The list of the CPM's modules, between Browse and Read module.
  kModulesButton,
};

// The file box's text while it is empty, and the browse dialog's.
inline constexpr char kFilePlaceholder[] =
    "Firmware file (*.zpk): pick one from the list, or Browse...";
inline constexpr char kBrowseTitle[] = "Choose a firmware file";

// A control's designed place: left, top, width, height at 96 pixels per inch,
// relative to its designed parent (the window or a group box).
struct DesignedBox {
  int left, top, width, height;
};

class MainDialog {
 public:
  // Builds the window (hidden), fills the firmware list, sets the caption,
  // and fills the controls from the settings file and the command line
  // (showing a help box for every help switch). Created() tells whether the
  // system made the window.
  explicit MainDialog(MainDialogEnv env);
  // A run still going is asked to stop and waited for.
  ~MainDialog();
  MainDialog(const MainDialog&) = delete;
  MainDialog& operator=(const MainDialog&) = delete;

  bool Created() const { return window_ != nullptr; }
  HWND Window() const { return window_; }
  HWND Control(ControlId id) const;
  // The window's pixel density, as its layout uses it.
  UINT Dpi() const { return dpi_; }

  // Shows the window centred on its monitor, moved by its place among the
  // program's open windows (WindowPosition).
  void Show();
  // Runs the thread's message loop, with the dialog keys (in the window and
  // in the module list), until the window has been destroyed
  // (quit_on_close).
  static int RunMessageLoop(HWND dialog);

  // The FLASH action: starts a run of what the controls hold. Ignored while a
  // run is under way (the button is disabled then).
  void OnFlashButton();
  // The Read module action: reads the CPM's and the module's identification
  // for what the controls hold and shows them in a box; writes nothing.
  void OnReadModuleButton();
  // The Modules... action: opens the list of the CPM's modules and reads
  // every slot into it on the run's thread; writes nothing. Ignored while a
  // run is under way.
  void OnModulesButton();
  // The list of the modules; none before the first Modules...
  ModuleListWindow* ModulesWindow() const { return modules_.get(); }
  // The browse action: a file dialog on *.zpk files, starting in the folder
  // of the file the box names, else the firmware folder; the file picked goes
  // into the file box (by its bare name when that finds it).
  void OnBrowseButton();
  // Asks the window to close, as its close box does: held while a run is
  // under way, then the settings are saved and the window goes.
  void Close();
  // Writes the settings file from the controls; an error box when it fails.
  void SaveLastValues();

  bool RunInProgress() const { return controller_.Running(); }
  // The exit code of the last FLASH run; 0 before the first: the program's.
  int LastExitCode() const { return controller_.LastExitCode(); }
  // How the last FLASH run ended, and why when it failed ("Firmware write
  // failed: module 0:3 refused block 17 of 328 (answer 0x15)"); empty before
  // the first.
  const std::string& LastResultText() const { return controller_.LastResultText(); }
  // What the progress bar draws in the room it has: its whole text, or that
  // text shortened (FittingBarText); the whole text is the bar's window text
  // and its tool tip.
  std::string BarShownText() const;
  // The bar's tool tip.
  std::string BarToolTip() const;
  // Called on the window's thread when a run or a reading ended, with its
  // exit code.
  std::function<void(int)> on_run_finished;

  // The values the controls hold, spin edits held within their ranges.
  SettingsValues ControlValues() const;
  // Sets a spin edit (kRackBox or kPositionBox) as typing would: a value
  // beyond its range holds the nearest bound.
  void SetSpinValue(ControlId id, int32_t value);

 private:
  // What the run shows in the controls, on the window's thread.
  class Surface;

  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The progress bar's own painting with its text over it; data is the dialog.
  // The id the bar's painting is hooked in under.
  static constexpr UINT_PTR kBarSubclassId = 1;
  static LRESULT CALLBACK BarProc(HWND bar, UINT message, WPARAM wparam, LPARAM lparam,
                                  UINT_PTR id, DWORD_PTR data);
  // The bar's text in the room it has, measured with dc's font.
  std::string FittingText(HDC dc) const;
  void SetBarToolTip(const std::string& text);
  INT_PTR HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  void BuildControls();
  void LayOut();
  // Sizes the window so that its client area has this size.
  void SizeClientArea(int width, int height);
  void ApplyFont();
  void FillFirmwareList();
  void ShowStartValues(const SettingsValues& values);
  int32_t SpinValue(ControlId id) const;
  void NormaliseSpin(ControlId id);
  void StartRun(RunKind kind);
  // The row of the module list was picked: its rack, position and file.
  void TakePick(size_t index);
  MessageBoxes& Boxes();
  const WideTextCodec& Text() const { return *env_.text; }

  MainDialogEnv env_;
  // Where the window opens among the program's open windows, held while it
  // lives.
  WindowPlace place_;
  std::string caption_;
  HWND window_ = nullptr;
  // The progress bar's tool tip, which shows the bar's whole text.
  HWND bar_tip_ = nullptr;
  // What the bar shows: the last RunBar the run gave it.
  RunBar bar_;
  HFONT font_ = nullptr;
  UINT dpi_ = kDesignedDpi;
  std::unique_ptr<Win32Boxes> own_boxes_;
  std::unique_ptr<Surface> surface_;
  RunController controller_;
  std::unique_ptr<ModuleListWindow> modules_;
};

// The designed place of a control; for a spin edit the edit and its up-down
// buttons together.
DesignedBox DesignedBoxOf(ControlId id);
// The group box a control stands in (its designed parent), or 0 for the window.
ControlId DesignedParentOf(ControlId id);

}  // namespace zentor
