#include "platform/system_clock.h"
#include "shell/window_helpers.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>

namespace zentor {
namespace {

BoxHook& CurrentHook() {
  static BoxHook hook;
  return hook;
}

bool& HeadlessFlag() {
  static bool headless = false;
  return headless;
}

QMessageBox::Icon IconFor(DialogType type) {
  switch (type) {
    case DialogType::kWarning:
      return QMessageBox::Warning;
    case DialogType::kError:
      return QMessageBox::Critical;
    case DialogType::kInformation:
      return QMessageBox::Information;
    case DialogType::kConfirmation:
      return QMessageBox::Question;
    case DialogType::kCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

void SleepInEventLoop(uint32_t milliseconds) {
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(std::chrono::milliseconds(milliseconds));
  loop.exec();
}

}  // namespace

void WaitProcessingMessages(uint32_t milliseconds, Clock& clock) {
  const uint32_t start = clock.TickCount();
  const bool real_time = &clock == &SystemClock();
  for (;;) {
    uint32_t elapsed = clock.TickCount() - start;
    if (elapsed >= milliseconds) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    elapsed = clock.TickCount() - start;
    if (elapsed >= milliseconds) return;
    const uint32_t remaining = milliseconds - elapsed;
    if (real_time) {
      SleepInEventLoop(remaining);
    } else {
      clock.Sleep(std::chrono::milliseconds(remaining));
    }
  }
}

std::unique_ptr<QMessageBox> MakeMessageDialog(const QString& text, DialogType type,
                                               QMessageBox::StandardButtons buttons) {
  auto dialog = std::make_unique<QMessageBox>(IconFor(type), QString(), text, buttons);
  dialog->setTextFormat(Qt::PlainText);
  // The message label wraps a long text; the dialog's layout keeps the
  // buttons in the row below it, with the same margin under them.
  if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("Message"));
  }
  return dialog;
}

BoxHook SetBoxHook(BoxHook hook) {
  BoxHook previous = std::move(CurrentHook());
  CurrentHook() = std::move(hook);
  return previous;
}

void SetHeadlessBoxes(bool headless) { HeadlessFlag() = headless; }

bool HeadlessBoxes() { return HeadlessFlag(); }

bool ShowBox(QWidget* owner, const BoxRequest& request) {
  if (CurrentHook()) return CurrentHook()(request);
  if (HeadlessFlag()) {
    std::FILE* out = request.kind == BoxKind::kHelp ? stdout : stderr;
    std::fprintf(out, "%s\n", request.text.c_str());
    std::fflush(out);
    return request.kind != BoxKind::kConfirmation;
  }

  std::unique_ptr<QMessageBox> box;
  switch (request.kind) {
    case BoxKind::kError:
      box = MakeMessageDialog(QString::fromStdString(request.text), DialogType::kError,
                              QMessageBox::Ok);
      break;
    case BoxKind::kInformation:
      box = MakeMessageDialog(QString::fromStdString(request.text), DialogType::kInformation,
                              QMessageBox::Ok);
      break;
    case BoxKind::kHelp:
      box = MakeMessageDialog(QString::fromStdString(request.text), DialogType::kCustom,
                              QMessageBox::Ok);
      break;
    case BoxKind::kConfirmation:
      box = MakeMessageDialog(QString::fromStdString(request.text), DialogType::kConfirmation,
                              QMessageBox::Yes | QMessageBox::No);
      break;
  }
  if (owner != nullptr) {
    box->setParent(owner, box->windowFlags());
  }
  box->setWindowTitle(QString::fromStdString(request.caption));
  // The message box's modality call sets its window flags anew, so it comes first.
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const int result = box->exec();
  return result == QMessageBox::Ok || result == QMessageBox::Yes;
}

}  // namespace zentor
