#pragma once

// The program's one window: the fixed dialog in which the user enters how to
// reach the CPM, which module to update and which firmware file to write, and
// presses FLASH (or Read module, which shows what the module runs and writes
// nothing). It only holds the widgets; the run is the shell's RunController,
// for which the window is the surface: the run's calls are queued to the
// window's thread. While it goes on every input is disabled, so the window
// always shows the module that is being written; the progress bar says what
// the run is doing, and keeps the last result once it has ended.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "shell/run_controller.h"
#include "shell/settings.h"
#include "shell/window/message_dialogs.h"
#include "shell/window_env.h"
#include "shell/window_place.h"
#include "update/message_boxes.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QSpinBox;

namespace zentor {

class ModuleDialog;

// The Qt window takes what every window takes.
using MainWindowEnv = WindowEnv;

class MainWindow : public QDialog {
  Q_OBJECT

 public:
  // Builds the window, fills the firmware list, sets the caption, and fills
  // the controls from the settings file and the command line (showing a help
  // box for every help switch).
  explicit MainWindow(MainWindowEnv env, QWidget* owner = nullptr);
  // A run still going is asked to stop and waited for.
  ~MainWindow() override;

  // The controls, in the designed order; their object names are the
  // designed control names.
  QGroupBox* connect_group = nullptr;    // "grpConnect"
  QLabel* address_label = nullptr;       // "lblIPAdresa"
  QComboBox* address_box = nullptr;      // "edtIPAdresa": the address and its history
  QCheckBox* use_port_box = nullptr;     // "chkPort"
  QLineEdit* port_edit = nullptr;        // "edtPort"
  QGroupBox* module_group = nullptr;     // "grpModule"
  QLabel* rack_label = nullptr;          // "lblRack"
  QLabel* position_label = nullptr;      // "lblPosition"
  QSpinBox* rack_box = nullptr;          // "sedtRack"
  QSpinBox* position_box = nullptr;      // "sedtPosition"
  QPushButton* flash_button = nullptr;   // "btnFlash"
  QProgressBar* progress_bar = nullptr;  // "pbProgress"
  QComboBox* file_box = nullptr;         // "cbbFlashFile"
  // Added in the free row below the bar, beside FLASH: the firmware file
  // dialog, and the reading of the module.
  QPushButton* browse_button = nullptr;  // "btnBrowse"
  QPushButton* read_button = nullptr;    // "btnReadModule"
  QPushButton* modules_button = nullptr;  // "btnModules"

  // The FLASH action: starts a run of what the controls hold. Ignored while
  // a run is under way (the button is disabled then).
  void OnFlashButton();
  // The Read module action: reads the CPM's and the module's identification
  // on the run's thread and shows them in a box; writes nothing. Ignored
  // while a run is under way.
  void OnReadModuleButton();
  // The Modules... action: opens the list of the CPM's modules and reads
  // every slot into it on the run's thread; writes nothing. Ignored while a
  // run is under way.
  void OnModulesButton();
  // The list of the modules; none before the first Modules...
  ModuleDialog* ModulesDialog() const { return modules_dialog_; }
  // The firmware file dialog: *.zpk files, starting in the firmware folder
  // (BrowseStartFolder); the file picked goes into the file box.
  void OnBrowseButton();
  // Writes the settings file from the controls; an error box when it fails.
  void SaveLastValues();

  // Stops a run under way at its next safe point and closes the window once
  // it has stopped (an interrupt of the program).
  void Interrupt();

  bool RunInProgress() const { return controller_.Running(); }
  // The exit code of the last FLASH run; 0 before the first.
  int LastExitCode() const { return controller_.LastExitCode(); }
  // How the last FLASH run ended, and why when it failed ("Firmware write
  // failed: module 0:3 refused block 17 of 328 (answer 0x15)"); empty before
  // the first.
  const std::string& LastResultText() const { return controller_.LastResultText(); }
  // The whole text the progress bar shows (the bar itself shortens a text
  // too long for it, and shows it whole as its tool tip); empty before the
  // first run.
  QString BarText() const;

 signals:
  // A FLASH run ended (on the window's thread), with its exit code.
  void RunFinished(int exit_code);
  // A reading of the module ended, with its exit code (ReadRunOutcome).
  void ReadFinished(int exit_code);
  // A scan of the modules ended, with its exit code (0 every slot read,
  // 130 stopped, 3 or 2 the CPM not reachable or not ready).
  void ScanFinished(int exit_code);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Escape does not close the window (a dialog's reject would hide it
  // without the closing handler).
  void reject() override;

 private:
  // What the run shows in the widgets, on the window's thread.
  class Surface;

  void BuildControls();
  // Centres the window on its screen, moved by its place among the
  // program's open windows (WindowPosition). Done once while it is built, so
  // the help boxes that start-up shows before the window opens, which stand
  // over their owner, are centred too; and again when it first opens, now
  // with its frame.
  void CentreOnScreen();
  void FillFirmwareList();
  void ShowStartValues(const SettingsValues& values);
  SettingsValues ControlValues() const;
  // Starts a run of what the controls hold (a number still being typed
  // counts as typed to its end).
  void StartRun(RunKind kind);
  MessageBoxes& Boxes();
  // The row of the module list was picked: its rack, position and file.
  void TakePick(int index);

  MainWindowEnv env_;
  // Where the window opens among the program's open windows, held while it
  // lives.
  WindowPlace place_;
  std::string caption_;
  DialogBoxes own_boxes_;
  bool centred_ = false;
  ModuleDialog* modules_dialog_ = nullptr;
  std::unique_ptr<Surface> surface_;
  RunController controller_;
};

}  // namespace zentor
