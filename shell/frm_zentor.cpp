#include "shell/frm_zentor.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include "plccom/link_description.h"
#include "shell/command_line.h"
#include "shell/file_search.h"
#include "shell/log_text.h"
#include "shell/settings.h"
#include "shell/version_info.h"
#include "shell/window_helpers.h"
#include "update/flash_module.h"

namespace zentor {
namespace {

constexpr char kFirmwareMask[] = "*.zpk";
constexpr size_t kRunHeaderStars = 56;
constexpr int kFontPointSize = 8;
constexpr int kIpHistoryVisibleRows = 10;
constexpr char kTextFileMissing[] = "File not exists.";
constexpr char kTextNotConnected[] = "PLC not connected. Check IP adress.";
constexpr char kTextNotInit[] = "PLC connected, but not init. Close all connections with PLC.";

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string S(const QString& text) { return text.toStdString(); }

int ToProgressInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, 0, std::numeric_limits<int>::max()));
}

QFont WindowFont() {
  const QString tahoma = QStringLiteral("Tahoma");
  if (QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive)) {
    return QFont(tahoma, kFontPointSize);
  }
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(kFontPointSize);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top, int width, int height) {
  auto* label = new QLabel(QString::fromLatin1(caption), parent);
  label->setGeometry(left, top, width, height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

LinkServices CompleteServices(LinkServices services, Clock& clock) {
  if (services.clock == nullptr) services.clock = &clock;
  if (!services.process_messages) {
    services.process_messages = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
  }
  return services;
}

}  // namespace

// Applies the switches of the command line to the controls.
class TfrmZentor::CommandLineAdapter final : public CommandLineTarget {
 public:
  explicit CommandLineAdapter(TfrmZentor& form) : form_(form) {}
  void ShowHelp() override { ShowBox(&form_, {BoxKind::kHelp, HelpText(), form_.Caption()}); }
  void SetFlashFile(const std::string& text) override { form_.cbbFlashFile->setEditText(Q(text)); }
  void SetIpAddress(const std::string& text) override { form_.edtIPAdresa->setEditText(Q(text)); }
  void SetPort(const std::string& text) override {
    form_.edtPort->setText(Q(text));
    form_.chkPort->setChecked(true);
  }
  void SetRack(int32_t value) override { form_.sedtRack->setValue(value); }
  void SetPosition(int32_t value) override { form_.sedtPosition->setValue(value); }

 private:
  TfrmZentor& form_;
};

TfrmZentor::TfrmZentor(TfrmZentorEnv env, QWidget* owner)
    : QDialog(owner),
      env_(std::move(env)),
      state_(env_.state != nullptr ? *env_.state : TheRunState()),
      clock_(*env_.clock),
      terminal_progress_(env_.terminal_progress ? stderr : nullptr, clock_) {
  env_.link_services = CompleteServices(std::move(env_.link_services), clock_);

  BuildControls();
  CentreOnScreen();
  FillFirmwareList();
  LoadLastValues();

  const std::string caption = std::string(kDesignedCaption) + " {ver. " +
                              GetVersionText(env_.program_path, true, true) + "}";
  setWindowTitle(Q(caption));
  QGuiApplication::setApplicationDisplayName(Q(caption));

  ScanArguments();
  if (state_.AutomatMode) btnFlashClick(nullptr);
}

TfrmZentor::~TfrmZentor() = default;

void TfrmZentor::BuildControls() {
  setObjectName(QStringLiteral("frmZentor"));
  setWindowTitle(QString::fromLatin1(kDesignedCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setSizeGripEnabled(false);
  setFont(WindowFont());
  setFixedSize(kClientWidth, kClientHeight);

  grpConnect = new QGroupBox(QStringLiteral("Communication parameters - CPM"), this);
  grpConnect->setObjectName(QStringLiteral("grpConnect"));
  grpConnect->setGeometry(8, 8, 249, 81);
  lblIPAdresa = MakeLabel(grpConnect, "IP address", 8, 24, 121, 21);
  lblIPAdresa->setObjectName(QStringLiteral("lblIPAdresa"));
  edtIPAdresa = new QComboBox(grpConnect);
  edtIPAdresa->setObjectName(QStringLiteral("edtIPAdresa"));
  edtIPAdresa->setEditable(true);
  edtIPAdresa->setInsertPolicy(QComboBox::NoInsert);
  edtIPAdresa->setMaxVisibleItems(kIpHistoryVisibleRows);
  edtIPAdresa->setGeometry(128, 24, 113, 21);
  edtIPAdresa->setEditText(QString::fromLatin1(kFactoryDefaultIp));
  chkPort = new QCheckBox(QStringLiteral("Use port"), grpConnect);
  chkPort->setObjectName(QStringLiteral("chkPort"));
  chkPort->setGeometry(8, 48, 121, 21);
  chkPort->setChecked(false);
  edtPort = new QLineEdit(QString::fromLatin1(kDefaultPortText), grpConnect);
  edtPort->setObjectName(QStringLiteral("edtPort"));
  edtPort->setGeometry(128, 48, 113, 21);

  grpModule = new QGroupBox(QStringLiteral("Module parameters"), this);
  grpModule->setObjectName(QStringLiteral("grpModule"));
  grpModule->setGeometry(264, 8, 153, 81);
  lblRack = MakeLabel(grpModule, "Rack", 8, 24, 57, 21);
  lblRack->setObjectName(QStringLiteral("lblRack"));
  lblPosition = MakeLabel(grpModule, "Position", 8, 48, 57, 21);
  lblPosition->setObjectName(QStringLiteral("lblPosition"));
  sedtRack = new QSpinBox(grpModule);
  sedtRack->setObjectName(QStringLiteral("sedtRack"));
  sedtRack->setGeometry(72, 24, 73, 21);
  sedtRack->setRange(kRackMin, kRackMax);
  sedtRack->setSingleStep(1);
  sedtRack->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  sedtRack->setValue(0);
  sedtPosition = new QSpinBox(grpModule);
  sedtPosition->setObjectName(QStringLiteral("sedtPosition"));
  sedtPosition->setGeometry(72, 48, 73, 21);
  sedtPosition->setRange(kPositionMin, kPositionMax);
  sedtPosition->setSingleStep(1);
  sedtPosition->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  sedtPosition->setValue(2);

  btnFlash = new QPushButton(QStringLiteral("FLASH"), this);
  btnFlash->setObjectName(QStringLiteral("btnFlash"));
  btnFlash->setGeometry(264, 160, 153, 25);
  btnFlash->setAutoDefault(false);
  btnFlash->setDefault(false);
  connect(btnFlash, &QPushButton::clicked, this, &TfrmZentor::OnFlashClicked);

  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName(QStringLiteral("pbProgress"));
  pbProgress->setGeometry(8, 128, 409, 25);
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);

  cbbFlashFile = new QComboBox(this);
  cbbFlashFile->setObjectName(QStringLiteral("cbbFlashFile"));
  cbbFlashFile->setEditable(true);
  cbbFlashFile->setInsertPolicy(QComboBox::NoInsert);
  cbbFlashFile->setGeometry(8, 96, 409, 21);

  // Tab order: the two groups, FLASH, the progress bar (which takes no
  // focus), then the file box although it stands above them.
  setTabOrder(edtIPAdresa, chkPort);
  setTabOrder(chkPort, edtPort);
  setTabOrder(edtPort, sedtRack);
  setTabOrder(sedtRack, sedtPosition);
  setTabOrder(sedtPosition, btnFlash);
  setTabOrder(btnFlash, cbbFlashFile);
}

void TfrmZentor::FillFirmwareList() {
  std::vector<std::string> paths;
  for (const std::string& folder : env_.firmware_folders) FindFiles(folder, kFirmwareMask, &paths);
  cbbFlashFile->setEditText(QString());
  cbbFlashFile->clear();
  for (const std::string& path : paths) {
    const size_t slash = path.rfind('/');
    cbbFlashFile->addItem(Q(slash == std::string::npos ? path : path.substr(slash + 1)));
  }
  cbbFlashFile->setEditText(QString());
}

void TfrmZentor::LoadLastValues() {
  const SettingsValues values = LoadSettings(env_.settings_path, S(edtIPAdresa->currentText()));
  const QString ip = Q(values.ip_address);
  edtIPAdresa->clear();
  for (const std::string& item : values.ip_history) edtIPAdresa->addItem(Q(item));
  sedtRack->setValue(values.rack);
  sedtPosition->setValue(values.position);
  edtPort->setText(Q(values.port_text));
  chkPort->setChecked(values.use_port);
  cbbFlashFile->setEditText(Q(values.flash_file));
  edtIPAdresa->setEditText(ip);
}

void TfrmZentor::ScanArguments() {
  CommandLineAdapter adapter(*this);
  ScanCommandLine(env_.arguments, adapter, state_.AutomatMode);
}

void TfrmZentor::FormClose() {
  SettingsValues values;
  for (int i = 0; i < edtIPAdresa->count(); ++i) {
    values.ip_history.push_back(S(edtIPAdresa->itemText(i)));
  }
  values.rack = sedtRack->value();
  values.position = sedtPosition->value();
  values.port_text = S(edtPort->text());
  values.use_port = chkPort->isChecked();
  values.flash_file = S(cbbFlashFile->currentText());
  values.ip_address = S(edtIPAdresa->currentText());
  std::string error;
  if (!SaveSettings(env_.settings_path, values, &error)) {
    ShowErrorBox("Settings not saved: " + error);
  }
}

void TfrmZentor::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run still uses the window: close once it has ended.
    close_pending_ = true;
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TfrmZentor::reject() {
  // Escape leaves the window open, as in the designed dialog; only closing it
  // ends the program, and that saves the settings.
}

void TfrmZentor::CentreOnScreen() {
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfrmZentor::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    CentreOnScreen();
  }
  QDialog::showEvent(event);
}

void TfrmZentor::OnFlashClicked() {
  // Errors of the toolkit or the platform end the run with the standard box.
  try {
    btnFlashClick(btnFlash);
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  } catch (...) {
    ShowErrorBox("");
  }
}

void TfrmZentor::btnFlashClick(QObject* /*sender*/) {
  if (running_) return;
  running_ = true;
  btnFlash->setEnabled(false);
  struct RunEnd {
    TfrmZentor& form;
    ~RunEnd() {
      form.running_ = false;
      form.btnFlash->setEnabled(true);
      if (form.close_pending_) {
        form.close_pending_ = false;
        QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
      }
    }
  } run_end{*this};
  RunFlash();
}

void TfrmZentor::RunFlash() {
  LogLine(std::string(kRunHeaderStars, '*'));
  LogLine(Caption());
  LogLine(S(FormatLogDateTime(QDateTime::currentDateTime(), QLocale::system())));

  const std::optional<std::string> firmware =
      ResolveFirmwareFile(S(cbbFlashFile->currentText()), env_.firmware_folders);
  if (!firmware) {
    state_.ResultCode = kResultFileMissing;
    LogLine(kTextFileMissing);
    ShowErrorBox(kTextFileMissing);
    return;
  }
  LogLine(*firmware);

  const uint16_t port = FlashPort(chkPort->isChecked(), S(edtPort->text()));
  const std::string address = S(edtIPAdresa->currentText());
  OpenedLink opened = OpenLink("E", address, port, "0", env_.link_services);
  if (opened.code != OpenCode::kOpen) {
    state_.ResultCode = kResultCpmNotReachable;
    LogLine(kTextNotConnected);
    ShowErrorBox(kTextNotConnected);
    return;
  }
  if (edtIPAdresa->findText(Q(address), Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
    const QString shown = edtIPAdresa->currentText();
    edtIPAdresa->addItem(Q(address));
    edtIPAdresa->setEditText(shown);
  }

  // The client closes the link on every way out, also when the update raises an error.
  CpmClient plc(std::move(opened.link), clock_);

  if (!plc.ConnectPlc().ok()) {
    state_.ResultCode = kResultCpmNotReady;
    LogLine(kTextNotInit);
    ShowErrorBox(kTextNotInit);
    return;
  }
  FlashModule(plc, static_cast<uint8_t>(sedtRack->value()), *firmware,
              static_cast<uint8_t>(sedtPosition->value()));
}

void TfrmZentor::FlashModule(CpmClient& plc, uint8_t rack, const std::string& firmware_path,
                             uint8_t position) {
  ::zentor::FlashModule(*this, plc, rack, firmware_path, position, state_, clock_);
}

void TfrmZentor::LogLine(const std::string& line) {
  // Flushed per line, so a block is complete on disk even if the program dies.
  state_.LogFile.Write("%s\n", line.c_str());
  state_.LogFile.Flush();
}

void TfrmZentor::ShowErrorBox(const std::string& text) {
  ShowBox(this, {BoxKind::kError, text, Caption()});
}

void TfrmZentor::SetProgressMax(int64_t maximum) {
  pbProgress->setMaximum(ToProgressInt(maximum));
  terminal_progress_.SetMaximum(maximum);
}

void TfrmZentor::SetProgressPosition(int64_t position) {
  const int value =
      std::clamp(ToProgressInt(position), pbProgress->minimum(), pbProgress->maximum());
  pbProgress->setValue(value);
  terminal_progress_.SetPosition(value);
}

void TfrmZentor::StepProgress(int64_t delta) {
  const int64_t current = std::max(pbProgress->value(), pbProgress->minimum());
  SetProgressPosition(current + delta);
}

void TfrmZentor::ShowProgress() {
  pbProgress->raise();
  pbProgress->show();
}

void TfrmZentor::HideProgress() {
  pbProgress->hide();
  terminal_progress_.Finish();
}

std::string TfrmZentor::Caption() { return S(windowTitle()); }

bool TfrmZentor::ConfirmYesNo(const std::string& text, const std::string& caption) {
  return ShowBox(this, {BoxKind::kConfirmation, text, caption});
}

void TfrmZentor::ShowResult(const std::string& text, const std::string& caption, ResultIcon icon) {
  ShowBox(this, {icon == ResultIcon::kInformation ? BoxKind::kInformation : BoxKind::kError, text,
                 caption});
}

void TfrmZentor::WaitProcessingMessages(uint32_t milliseconds) {
  ::zentor::WaitProcessingMessages(milliseconds, clock_);
}

}  // namespace zentor
