#include "shell/window/message_dialogs.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include "shell/window/local_text.h"

namespace zentor {
namespace {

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

// The help text lines up its columns with dots ("ZPK ....... zpk file"), so
// it is shown in a fixed-width font; the box is at least as wide as its last
// line, the example command, which must not break.
void ShowAsColumns(QMessageBox& box, const QString& text) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("Message"));
  if (label == nullptr) return;
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  if (label->font().pointSize() > 0) fixed.setPointSize(label->font().pointSize());
  label->setFont(fixed);
  const QString example = text.section(QLatin1Char('\n'), -1);
  label->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(example) + 1);
}

}  // namespace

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

bool DialogBoxes::Show(const BoxRequest& request) {
  const QString text = FromLocalBytes(request.text);
  std::unique_ptr<QMessageBox> box;
  switch (request.kind) {
    case BoxKind::kError:
      box = MakeMessageDialog(text, DialogType::kError, QMessageBox::Ok);
      break;
    case BoxKind::kInformation:
      box = MakeMessageDialog(text, DialogType::kInformation, QMessageBox::Ok);
      break;
    case BoxKind::kHelp:
      box = MakeMessageDialog(text, DialogType::kCustom, QMessageBox::Ok);
      ShowAsColumns(*box, text);
      break;
    case BoxKind::kConfirmation:
      // A question that carries a warning (the file looks meant for another
      // kind of module) shows the warning icon.
      box = MakeMessageDialog(text,
                              request.warning ? DialogType::kWarning : DialogType::kConfirmation,
                              QMessageBox::Yes | QMessageBox::No);
      // Enter answers No: writing the module takes a deliberate Yes.
      box->setDefaultButton(QMessageBox::No);
      box->setEscapeButton(QMessageBox::No);
      break;
  }
  if (owner_ != nullptr) box->setParent(owner_, box->windowFlags());
  box->setWindowTitle(FromLocalBytes(request.caption));
  // The message box's modality call sets its window flags anew, so it comes first.
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const int result = box->exec();
  return result == QMessageBox::Ok || result == QMessageBox::Yes;
}

}  // namespace zentor
