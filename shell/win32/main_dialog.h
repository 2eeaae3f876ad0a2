#pragma once

// The program's one window on Windows: the fixed dialog in which the user
// enters how to reach the CPM, which module to update and which firmware file
// to write, and presses FLASH. Win32 controls with the designed captions,
// places, ranges and tab order, scaled to the monitor's pixel density. The
// run is the toolkit-free FLASH run on a thread of its own, so the window
// keeps repainting and moving while the link waits for a CPM; the run reaches
// the controls through messages posted to the window (a box is sent, so the
// run waits for its answer).

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/run_lock.h"
#include "plccom/link_services.h"
#include "shell/settings.h"
#include "shell/win32/win32_boxes.h"
#include "update/message_boxes.h"
#include "update/run_log.h"

namespace zentor {

// What the window takes from the program's main; tests pass their own folder,
// clock, links, log and boxes. log and clock must be set.
struct MainDialogEnv {
  // Full path of the program file, which carries the version resource.
  std::string program_path;
  // The settings file read at start-up and written at closing.
  std::string settings_path;
  // The folders of the firmware list in the order they are read; a bare
  // file name is looked for in them too (see ResolveFirmwareFile).
  std::vector<std::string> firmware_folders;
  // The command line, element 0 being the program path.
  std::vector<std::string> arguments;
  LogSink* log = nullptr;
  Clock* clock = nullptr;
  LinkServices link_services;
  // Where the boxes go; none: message boxes owned by the window.
  MessageBoxes* boxes = nullptr;
  // The log header's date and time line; none: the user's locale.
  std::function<std::string()> local_time;
  // One run per module at a time; none: no lock is taken.
  RunLocks* locks = nullptr;
  // The window ends the thread's message loop when it is destroyed.
  bool quit_on_close = false;
};

// Designed client size at 96 pixels per inch.
inline constexpr int kClientWidth = 424;
inline constexpr int kClientHeight = 193;
inline constexpr int kDesignedDpi = 96;

// The controls, by their dialog item ids, in the designed order.
enum ControlId : int {
  kGrpConnect = 101,
  kLblIPAdresa,
  kEdtIPAdresa,
  kChkPort,
  kEdtPort,
  kGrpModule,
  kLblRack,
  kLblPosition,
  kSedtRack,
  kSedtRackSpin,
  kSedtPosition,
  kSedtPositionSpin,
  kBtnFlash,
  kPbProgress,
  kCbbFlashFile,
};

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

  // Shows the window centred on its monitor.
  void Show();
  // Runs the thread's message loop, with the dialog keys, until the window
  // has been destroyed (quit_on_close).
  static int RunMessageLoop(HWND dialog);

  // The FLASH action: starts a run of what the controls hold. Ignored while a
  // run is under way (the button is disabled then).
  void OnFlashButton();
  // Asks the window to close, as its close box does: held while a run is
  // under way, then the settings are saved and the window goes.
  void Close();
  // Writes the settings file from the controls; an error box when it fails.
  void SaveLastValues();

  bool RunInProgress() const { return running_; }
  // The exit code of the last run; 0 before the first.
  int LastExitCode() const { return last_exit_code_; }
  // Called on the window's thread when a run ended, with its exit code.
  std::function<void(int)> on_run_finished;

  // The values the controls hold, spin edits held within their ranges.
  SettingsValues ControlValues() const;
  // Sets a spin edit (kSedtRack or kSedtPosition) as typing would: a value
  // beyond its range holds the nearest bound.
  void SetSpinValue(ControlId id, int32_t value);

 private:
  class FrontEnd;
  struct BoxCall;

  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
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
  void RunEnded(int exit_code);
  void TakeReachedAddresses();
  MessageBoxes& Boxes();

  MainDialogEnv env_;
  std::string caption_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = kDesignedDpi;
  std::unique_ptr<Win32Boxes> own_boxes_;
  std::unique_ptr<FrontEnd> front_end_;
  std::thread worker_;
  bool running_ = false;
  bool close_pending_ = false;
  int last_exit_code_ = 0;
  // Addresses the run reached, for the history; taken on the window's thread.
  std::mutex reached_mutex_;
  std::vector<std::string> reached_;
  // Set while the window is being destroyed: the run's calls then return at
  // once instead of waiting for the window.
  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> worker_done_{true};
};

// The designed place of a control; for a spin edit the edit and its up-down
// buttons together.
DesignedBox DesignedBoxOf(ControlId id);
// The group box a control stands in (its designed parent), or 0 for the window.
ControlId DesignedParentOf(ControlId id);

}  // namespace zentor
