#include "shell/window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QProgressBar>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <algorithm>
#include <string_view>
#include <utility>

#include "shell/command_line.h"
#include "shell/flash_job.h"
#include "shell/window/local_text.h"
#include "shell/window/log_text.h"
#include "shell/window/module_dialog.h"
#include "update/file_search.h"

namespace zentor {
namespace {

constexpr int kFontPointSize = 8;
constexpr int kIpHistoryVisibleRows = 10;
constexpr int kFullPercent = 100;
// Room the bar's frame and its style take from the width its text may use.
constexpr int kBarTextMarginPx = 8;

constexpr char kBrowseCaption[] = "Choose a firmware file";
constexpr char kBrowseFilter[] = "Firmware files (*.zpk)";
constexpr char kFilePlaceholder[] = "Firmware file (*.zpk): pick one from the list, or Browse...";

// The core's texts are 8-bit, byte for byte as the system and the files hold
// them; every byte survives the way into the widgets and back.
QString Q(const std::string& text) { return FromLocalBytes(text); }

std::string S(const QString& text) { return ToLocalBytes(text); }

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

std::string LocaleTime() {
  return S(FormatLogDateTime(QDateTime::currentDateTime(), QLocale::system()));
}

// A spin box into which a whole number outside its range can be typed: it
// becomes the nearest bound when the typing ends, as the designed window
// does (the toolkit's own box refuses the keystroke, so typing 9 into Rack
// left 0).
class ClampingSpinBox final : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

  QValidator::State validate(QString& input, int& pos) const override {
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Invalid) return state;
    bool number = false;
    (void)input.trimmed().toLongLong(&number);
    return number ? QValidator::Intermediate : QValidator::Invalid;
  }
  void fixup(QString& input) const override {
    bool number = false;
    const qlonglong value = input.trimmed().toLongLong(&number);
    if (number) input = QString::number(std::clamp<qlonglong>(value, minimum(), maximum()));
  }
};

// Lets a spin box or a combo box take the mouse wheel only while it has the
// focus: a wheel turned to scroll past a control, or over it while typing
// elsewhere, must not change a rack, a position or an address unseen.
class WheelNeedsFocus final : public QObject {
 public:
  using QObject::QObject;

  void Guard(QWidget* control) {
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel) {
      const auto* control = qobject_cast<QWidget*>(watched);
      if (control != nullptr && !control->hasFocus()) {
        event->ignore();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// The progress bar with a text of its own: the run's phase and share, then
// the last result, in the error colour after a failure. A text too long for
// the bar is shortened by whole words there (FittingBarText) and shows whole
// as the tool tip.
class TextProgressBar final : public QProgressBar {
 public:
  explicit TextProgressBar(QWidget* parent) : QProgressBar(parent), normal_(palette()) {}

  void Show(const RunBar& bar) {
    bar_ = bar;
    full_text_ = Q(bar.text);
    setTextVisible(!bar.text.empty());
    setToolTip(full_text_);
    QPalette colours = normal_;
    if (bar.state == BarState::kFailed) {
      const QColor red(kFailedBarColour.red, kFailedBarColour.green, kFailedBarColour.blue);
      for (const QPalette::ColorGroup group :
           {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Highlight, red);
        colours.setColor(group, QPalette::HighlightedText, Qt::white);
      }
    }
    setPalette(colours);
    update();
  }
  const QString& FullText() const { return full_text_; }
  QString text() const override {
    const QFontMetrics metrics = fontMetrics();
    const int room = std::max(0, width() - kBarTextMarginPx);
    return Q(FittingBarText(bar_, [&metrics, room](std::string_view candidate) {
      return metrics.horizontalAdvance(Q(std::string(candidate))) <= room;
    }));
  }

 private:
  const QPalette normal_;
  RunBar bar_;
  QString full_text_;
};

}  // namespace

// The run's calls are queued to the window; a window that has gone drops
// what is left.
class MainWindow::Surface final : public RunSurface {
 public:
  explicit Surface(MainWindow& window) : window_(window) {}

  void PostToWindow(std::function<void()> task) override {
    QMetaObject::invokeMethod(&window_, std::move(task), Qt::QueuedConnection);
  }
  bool ShowBox(const BoxRequest& request) override { return window_.Boxes().Show(request); }
  void SetInputsEnabled(bool enabled) override {
    for (QWidget* input : std::initializer_list<QWidget*>{
             window_.address_box, window_.use_port_box, window_.port_edit, window_.rack_box,
             window_.position_box, window_.file_box, window_.flash_button, window_.read_button,
             window_.browse_button, window_.modules_button}) {
      input->setEnabled(enabled);
    }
  }
  // The bar follows the run's share, which also covers the parts before and
  // after the blocks; the block count alone is not shown. A failed run's bar
  // is filled, in the error colour.
  void ShowBar(const RunBar& bar) override {
    window_.progress_bar->setValue(
        bar.state == BarState::kFailed ? kFullPercent : std::clamp(bar.percent, 0, kFullPercent));
    static_cast<TextProgressBar*>(window_.progress_bar)->Show(bar);
  }
  std::vector<std::string> AddressHistory() const override {
    const QComboBox& box = *window_.address_box;
    std::vector<std::string> history;
    for (int i = 0; i < box.count(); ++i) history.push_back(S(box.itemText(i)));
    return history;
  }
  void AppendToAddressHistory(const std::string& address) override {
    QComboBox& box = *window_.address_box;
    const QString shown = box.currentText();
    box.addItem(Q(address));
    box.setEditText(shown);
  }
  void CloseLater() override {
    QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
  }
  void RunEnded(const RunEnd& end) override {
    if (end.kind == RunKind::kFlash) {
      emit window_.RunFinished(end.exit_code);
    } else if (end.kind == RunKind::kScan) {
      emit window_.ScanFinished(end.exit_code);
    } else {
      emit window_.ReadFinished(end.exit_code);
    }
  }
  void ModuleScanBegins(const ModuleList& list) override {
    if (window_.modules_dialog_ != nullptr) window_.modules_dialog_->ScanBegins(list);
  }
  void ModuleRowAdded(const ModuleList& list, size_t index) override {
    if (window_.modules_dialog_ != nullptr) window_.modules_dialog_->RowAdded(list, index);
  }
  void ModuleScanEnds(const ModuleList& list) override {
    if (window_.modules_dialog_ != nullptr) window_.modules_dialog_->ScanEnds(list);
  }

 private:
  MainWindow& window_;
};

MainWindow::MainWindow(MainWindowEnv env, QWidget* owner)
    : QDialog(owner),
      env_(std::move(env)),
      place_(TakeWindowPlace(env_.locks)),
      caption_(WindowCaption(env_.program_path)),
      own_boxes_(this),
      surface_(std::make_unique<Surface>(*this)),
      controller_(*surface_, env_, caption_) {
  if (!env_.local_time) env_.local_time = LocaleTime;

  BuildControls();
  CentreOnScreen();
  FillFirmwareList();

  setWindowTitle(Q(caption_));
  QGuiApplication::setApplicationDisplayName(Q(caption_));

  const StartValues start = ReadStartValues(env_.settings_path, env_.arguments, [this] {
    Boxes().Show({BoxKind::kHelp, HelpText(), caption_});
  });
  ShowStartValues(start.values);
}

// The run is stopped and waited for while the widgets it reports to are
// still there.
MainWindow::~MainWindow() { controller_.Shutdown(); }

MessageBoxes& MainWindow::Boxes() { return env_.boxes != nullptr ? *env_.boxes : own_boxes_; }

void MainWindow::BuildControls() {
  setObjectName(QStringLiteral("frmZentor"));
  setWindowTitle(QString::fromLatin1(kDesignedCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setSizeGripEnabled(false);
  setFont(WindowFont());
  setFixedSize(kClientWidth, kClientHeight);

  connect_group = new QGroupBox(QStringLiteral("Communication parameters - CPM"), this);
  connect_group->setObjectName(QStringLiteral("grpConnect"));
  connect_group->setGeometry(8, 8, 249, 81);
  address_label = MakeLabel(connect_group, "IP address", 8, 24, 121, 21);
  address_label->setObjectName(QStringLiteral("lblIPAdresa"));
  address_box = new QComboBox(connect_group);
  address_box->setObjectName(QStringLiteral("edtIPAdresa"));
  address_box->setEditable(true);
  address_box->setInsertPolicy(QComboBox::NoInsert);
  address_box->setMaxVisibleItems(kIpHistoryVisibleRows);
  address_box->setGeometry(128, 24, 113, 21);
  address_box->setEditText(QString::fromLatin1(kFactoryDefaultIp));
  use_port_box = new QCheckBox(QStringLiteral("Use port"), connect_group);
  use_port_box->setObjectName(QStringLiteral("chkPort"));
  use_port_box->setGeometry(8, 48, 121, 21);
  use_port_box->setChecked(false);
  port_edit = new QLineEdit(QString::fromLatin1(kDefaultPortText), connect_group);
  port_edit->setObjectName(QStringLiteral("edtPort"));
  port_edit->setGeometry(128, 48, 113, 21);

  module_group = new QGroupBox(QStringLiteral("Module parameters"), this);
  module_group->setObjectName(QStringLiteral("grpModule"));
  module_group->setGeometry(264, 8, 153, 81);
  rack_label = MakeLabel(module_group, "Rack", 8, 24, 57, 21);
  rack_label->setObjectName(QStringLiteral("lblRack"));
  position_label = MakeLabel(module_group, "Position", 8, 48, 57, 21);
  position_label->setObjectName(QStringLiteral("lblPosition"));
  rack_box = new ClampingSpinBox(module_group);
  rack_box->setObjectName(QStringLiteral("sedtRack"));
  rack_box->setGeometry(72, 24, 73, 21);
  rack_box->setRange(kRackMin, kRackMax);
  rack_box->setSingleStep(1);
  rack_box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  rack_box->setValue(0);
  position_box = new ClampingSpinBox(module_group);
  position_box->setObjectName(QStringLiteral("sedtPosition"));
  position_box->setGeometry(72, 48, 73, 21);
  position_box->setRange(kPositionMin, kPositionMax);
  position_box->setSingleStep(1);
  position_box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  position_box->setValue(2);

  flash_button = new QPushButton(QStringLiteral("FLASH"), this);
  flash_button->setObjectName(QStringLiteral("btnFlash"));
  flash_button->setGeometry(264, 160, 153, 25);
  flash_button->setAutoDefault(false);
  flash_button->setDefault(false);
  connect(flash_button, &QPushButton::clicked, this, &MainWindow::OnFlashButton);

  auto* bar = new TextProgressBar(this);
  progress_bar = bar;
  progress_bar->setObjectName(QStringLiteral("pbProgress"));
  progress_bar->setGeometry(8, 128, 409, 25);
  progress_bar->setRange(0, kFullPercent);
  progress_bar->setValue(0);
  progress_bar->setAlignment(Qt::AlignCenter);
  bar->Show(RunBar{});

  file_box = new QComboBox(this);
  file_box->setObjectName(QStringLiteral("cbbFlashFile"));
  file_box->setEditable(true);
  file_box->setInsertPolicy(QComboBox::NoInsert);
  file_box->setGeometry(8, 96, 409, 21);
  file_box->lineEdit()->setPlaceholderText(QString::fromLatin1(kFilePlaceholder));

  // The designed row below the bar holds FLASH at its right end only; the
  // three added buttons take its free part, Read module beside FLASH,
  // Browse at the left edge under the file box's start, Modules... between.
  browse_button = new QPushButton(QStringLiteral("Browse..."), this);
  browse_button->setObjectName(QStringLiteral("btnBrowse"));
  browse_button->setGeometry(8, 160, 72, 25);
  browse_button->setAutoDefault(false);
  browse_button->setToolTip(QStringLiteral("Choose a firmware file (*.zpk)"));
  connect(browse_button, &QPushButton::clicked, this, &MainWindow::OnBrowseButton);

  read_button = new QPushButton(QStringLiteral("Read module"), this);
  read_button->setObjectName(QStringLiteral("btnReadModule"));
  read_button->setGeometry(160, 160, 97, 25);
  read_button->setAutoDefault(false);
  read_button->setToolTip(
      QStringLiteral("Read the CPM's and the module's identification; writes nothing"));
  connect(read_button, &QPushButton::clicked, this, &MainWindow::OnReadModuleButton);

  modules_button = new QPushButton(QString::fromLatin1(kModulesButtonText), this);
  modules_button->setObjectName(QStringLiteral("btnModules"));
  modules_button->setGeometry(84, 160, 72, 25);
  modules_button->setAutoDefault(false);
  modules_button->setToolTip(
      QStringLiteral("List every module of the CPM beside the newest file of its family; "
                     "writes nothing"));
  connect(modules_button, &QPushButton::clicked, this, &MainWindow::OnModulesButton);

  auto* wheel_guard = new WheelNeedsFocus(this);
  for (QWidget* control : std::initializer_list<QWidget*>{address_box, rack_box, position_box, file_box}) {
    wheel_guard->Guard(control);
  }

  // A bar that still shows the last run's module would now name another
  // target than the one the controls show. Only the person's changes count:
  // the run itself adds to the address list.
  const auto target_changed = [this] { controller_.TargetChanged(); };
  connect(address_box->lineEdit(), &QLineEdit::textEdited, this, target_changed);
  connect(address_box, &QComboBox::activated, this, target_changed);
  connect(use_port_box, &QCheckBox::clicked, this, target_changed);
  connect(port_edit, &QLineEdit::textEdited, this, target_changed);
  connect(rack_box, &QSpinBox::valueChanged, this, target_changed);
  connect(position_box, &QSpinBox::valueChanged, this, target_changed);

  // Tab order: the two groups, FLASH, the progress bar (which takes no
  // focus), then the file box although it stands above them. The added
  // buttons follow the control they belong to: Read module and Modules...
  // after FLASH, Browse after the file box.
  setTabOrder(address_box, use_port_box);
  setTabOrder(use_port_box, port_edit);
  setTabOrder(port_edit, rack_box);
  setTabOrder(rack_box, position_box);
  setTabOrder(position_box, flash_button);
  setTabOrder(flash_button, read_button);
  setTabOrder(read_button, modules_button);
  setTabOrder(modules_button, file_box);
  setTabOrder(file_box, browse_button);
}

void MainWindow::FillFirmwareList() {
  file_box->setEditText(QString());
  file_box->clear();
  for (const std::string& name : FirmwareList(env_.firmware_folders)) file_box->addItem(Q(name));
  file_box->setEditText(QString());
}

void MainWindow::ShowStartValues(const SettingsValues& values) {
  address_box->clear();
  for (const std::string& item : values.ip_history) address_box->addItem(Q(item));
  rack_box->setValue(values.rack);
  position_box->setValue(values.position);
  port_edit->setText(Q(values.port_text));
  use_port_box->setChecked(values.use_port);
  file_box->setEditText(Q(values.flash_file));
  address_box->setEditText(Q(values.ip_address));
}

SettingsValues MainWindow::ControlValues() const {
  SettingsValues values;
  for (int i = 0; i < address_box->count(); ++i) {
    values.ip_history.push_back(S(address_box->itemText(i)));
  }
  values.rack = rack_box->value();
  values.position = position_box->value();
  values.port_text = S(port_edit->text());
  values.use_port = use_port_box->isChecked();
  values.flash_file = S(file_box->currentText());
  values.ip_address = S(address_box->currentText());
  return values;
}

void MainWindow::SaveLastValues() {
  const SettingsWriteResult saved = SaveSettings(env_.settings_path, ControlValues());
  if (!saved.ok()) {
    Boxes().Show({BoxKind::kError, "Settings not saved: " + saved.detail, caption_});
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // During a run the window closes once the run has ended.
  if (!controller_.CloseRequested()) {
    event->ignore();
    return;
  }
  SaveLastValues();
  if (modules_dialog_ != nullptr) modules_dialog_->hide();
  event->accept();
}

void MainWindow::reject() {
  // Escape leaves the window open, as in the designed dialog; only closing it
  // ends the program, and that saves the settings.
}

void MainWindow::CentreOnScreen() {
  if (const QScreen* screen = this->screen()) {
    // The toolkit's pixels are the designed ones, whatever the density.
    constexpr int kToolkitDpi = 96;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const ScreenPoint corner =
        WindowPosition({area.left(), area.top(), area.width(), area.height()}, frame.width(),
                       frame.height(), place_.index, kToolkitDpi);
    move(corner.x, corner.y);
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    CentreOnScreen();
  }
  QDialog::showEvent(event);
}

void MainWindow::Interrupt() {
  if (controller_.RequestStop()) close();
}

QString MainWindow::BarText() const {
  return static_cast<const TextProgressBar*>(progress_bar)->FullText();
}

void MainWindow::OnFlashButton() { StartRun(RunKind::kFlash); }

void MainWindow::OnReadModuleButton() { StartRun(RunKind::kReadModule); }

void MainWindow::OnModulesButton() {
  if (controller_.Running()) return;
  if (modules_dialog_ == nullptr) {
    modules_dialog_ = new ModuleDialog(this);
    modules_dialog_->setFont(font());
    connect(modules_dialog_, &ModuleDialog::RowPicked, this, &MainWindow::TakePick);
    connect(modules_dialog_, &ModuleDialog::StopRequested, this,
            [this] { controller_.StopScan(); });
    // Beside the window, not over it, so both stay in view.
    modules_dialog_->move(frameGeometry().topRight() + QPoint(8, 0));
  }
  modules_dialog_->show();
  modules_dialog_->raise();
  StartRun(RunKind::kScan);
}

void MainWindow::TakePick(int index) {
  if (index < 0) return;
  const std::optional<ModulePick> pick = controller_.Modules().Pick(static_cast<size_t>(index));
  if (!pick) return;
  rack_box->setValue(pick->slot.rack);
  position_box->setValue(pick->slot.position);
  if (pick->file_text) file_box->setEditText(Q(*pick->file_text));
}

void MainWindow::OnBrowseButton() {
  if (controller_.Running()) return;
  QFileDialog dialog(this, QString::fromLatin1(kBrowseCaption),
                     Q(BrowseStartFolder(S(file_box->currentText()), env_.firmware_folders)),
                     QString::fromLatin1(kBrowseFilter));
  dialog.setObjectName(QStringLiteral("dlgFirmwareFile"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // "B.ZPK" is firmware too, as in the firmware list.
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  file_box->setEditText(Q(FileBoxText(S(dialog.selectedFiles().front()), env_.firmware_folders)));
}

void MainWindow::StartRun(RunKind kind) {
  if (controller_.Running()) return;
  rack_box->interpretText();
  position_box->interpretText();
  controller_.Start(kind, ControlValues());
}

}  // namespace zentor
