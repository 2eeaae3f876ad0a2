#pragma once

// The program's one window: the fixed dialog in which the user enters how to
// reach the CPM, which module to update and which firmware file to write, and
// its FLASH handler. It implements what the update sequence needs of a window.

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "plccom/cpm_client.h"
#include "plccom/link_services.h"
#include "shell/run_state.h"
#include "shell/terminal_progress.h"
#include "update/flash_ui.h"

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

// What the window takes from its surroundings; the program passes the real
// ones, tests their own folder, clock and links. clock must be set.
struct TfrmZentorEnv {
  // Full path of the program file, which carries the version record.
  std::string program_path;
  // The settings file read at start-up and written at closing.
  std::string settings_path;
  // The folders of the firmware list in the order they are read; a bare
  // file name is looked for in them too (see ResolveFirmwareFile).
  std::vector<std::string> firmware_folders;
  // The command line, element 0 being the program path.
  std::vector<std::string> arguments;
  RunState* state = nullptr;  // null: TheRunState()
  Clock* clock = nullptr;
  // What the link uses of the system; an empty clock is the window's clock,
  // empty event processing is the window's own.
  LinkServices link_services;
  // Draw a progress line on standard error during an unattended run.
  bool terminal_progress = false;
};

// Designed caption of the window before the version is added.
inline constexpr char kDesignedCaption[] = "Zentor";
// Designed client size at 96 pixels per inch.
inline constexpr int kClientWidth = 424;
inline constexpr int kClientHeight = 193;

class TfrmZentor : public QDialog, public FlashUi {
  Q_OBJECT

 public:
  // Builds the window, fills the firmware list, loads the settings, sets the
  // caption, scans the command line and, when that asks for an unattended
  // run, runs FLASH once before returning.
  explicit TfrmZentor(TfrmZentorEnv env, QWidget* owner = nullptr);
  ~TfrmZentor() override;

  // The controls, in the designed order.
  QGroupBox* grpConnect = nullptr;
  QLabel* lblIPAdresa = nullptr;
  QComboBox* edtIPAdresa = nullptr;
  QCheckBox* chkPort = nullptr;
  QLineEdit* edtPort = nullptr;
  QGroupBox* grpModule = nullptr;
  QLabel* lblRack = nullptr;
  QLabel* lblPosition = nullptr;
  QSpinBox* sedtRack = nullptr;
  QSpinBox* sedtPosition = nullptr;
  QPushButton* btnFlash = nullptr;
  QProgressBar* pbProgress = nullptr;
  QComboBox* cbbFlashFile = nullptr;

  // The FLASH action. A click while a run is under way is ignored.
  void btnFlashClick(QObject* sender);
  // Writes the settings file from the controls; an error box when it fails.
  void FormClose();
  // Runs the update sequence for one module over the open link.
  void FlashModule(CpmClient& plc, uint8_t rack, const std::string& firmware_path,
                   uint8_t position);

  bool RunInProgress() const { return running_; }

  // FlashUi.
  void SetProgressMax(int64_t maximum) override;
  void SetProgressPosition(int64_t position) override;
  void StepProgress(int64_t delta) override;
  void ShowProgress() override;
  void HideProgress() override;
  std::string Caption() override;
  bool ConfirmYesNo(const std::string& text, const std::string& caption) override;
  void ShowResult(const std::string& text, const std::string& caption, ResultIcon icon) override;
  void WaitProcessingMessages(uint32_t milliseconds) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Escape does not close the window (a dialog's reject would hide it
  // without the closing handler).
  void reject() override;

 private:
  class CommandLineAdapter;

  void BuildControls();
  // Centres the window on its screen. Done once while it is built, so the
  // boxes that start-up shows before the window opens (help, the errors of an
  // unattended run), which stand over their owner, are centred too; and again
  // when it first opens, now with its frame.
  void CentreOnScreen();
  void FillFirmwareList();
  void LoadLastValues();
  void ScanArguments();
  void RunFlash();
  void LogLine(const std::string& line);
  void ShowErrorBox(const std::string& text);
  void OnFlashClicked();

  TfrmZentorEnv env_;
  RunState& state_;
  Clock& clock_;
  TerminalProgress terminal_progress_;
  bool running_ = false;
  bool close_pending_ = false;
  bool centred_ = false;
};

}  // namespace zentor
