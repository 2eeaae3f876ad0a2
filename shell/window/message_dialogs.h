#pragma once

// The toolkit's message boxes: the builder of the standard message dialog,
// and the program's boxes shown as topmost modal dialogs over an owner.

#include <QMessageBox>
#include <QString>
#include <memory>

#include "update/message_boxes.h"

class QWidget;

namespace zentor {

enum class DialogType { kWarning, kError, kInformation, kConfirmation, kCustom };

// A standard message dialog, built but not shown, with its buttons below the
// message text; the caller sets the caption, shows it modally and reads the
// result.
std::unique_ptr<QMessageBox> MakeMessageDialog(const QString& text, DialogType type,
                                               QMessageBox::StandardButtons buttons);

// Boxes kept on top of other windows, modal, owned by owner (none: centred on
// the screen). Used from the toolkit's thread only.
class DialogBoxes final : public MessageBoxes {
 public:
  explicit DialogBoxes(QWidget* owner = nullptr) : owner_(owner) {}
  bool Show(const BoxRequest& request) override;

 private:
  QWidget* owner_;
};

}  // namespace zentor
