#include "shell/window/message_dialogs.h"

#include <QLabel>
#include <QWidget>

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
  const QString text = QString::fromStdString(request.text);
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
      break;
    case BoxKind::kConfirmation:
      // A question that carries a warning (the file looks meant for another
      // kind of module) shows the warning icon.
      box = MakeMessageDialog(text,
                              request.warning ? DialogType::kWarning : DialogType::kConfirmation,
                              QMessageBox::Yes | QMessageBox::No);
      break;
  }
  if (owner_ != nullptr) box->setParent(owner_, box->windowFlags());
  box->setWindowTitle(QString::fromStdString(request.caption));
  // The message box's modality call sets its window flags anew, so it comes first.
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const int result = box->exec();
  return result == QMessageBox::Ok || result == QMessageBox::Yes;
}

}  // namespace zentor
