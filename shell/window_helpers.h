#pragma once

// Window helpers shared by the FLASH handler and the update sequence: the
// wait that keeps the window alive, the builder of the standard message
// dialog, and the message boxes (which a test may answer itself and which an
// unattended run without a display writes to its standard streams).

#include <QMessageBox>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"

class QWidget;

namespace zentor {

// Returns once milliseconds have passed by the clock's tick count (compared
// as an unsigned 32-bit difference, so a wrap of the count does not matter),
// handling the window events that arrive meanwhile. With the system clock it
// sleeps in an event loop until a timer fires; any other clock is moved by its
// own Sleep, so tests never wait.
void WaitProcessingMessages(uint32_t milliseconds, Clock& clock);

enum class DialogType { kWarning, kError, kInformation, kConfirmation, kCustom };

// A standard message dialog, built but not shown, with its buttons below the
// message text; the caller sets the caption, shows it modally and reads the
// result.
std::unique_ptr<QMessageBox> MakeMessageDialog(const QString& text, DialogType type,
                                               QMessageBox::StandardButtons buttons);

enum class BoxKind {
  kError,         // stop icon, OK
  kInformation,   // information icon, OK
  kHelp,          // no icon, OK
  kConfirmation,  // question, Yes and No
};

struct BoxRequest {
  BoxKind kind;
  std::string text;
  std::string caption;
};

// Answers a box instead of showing it; true means OK or Yes.
using BoxHook = std::function<bool(const BoxRequest&)>;

// Installs a hook that answers every box (tests); returns the previous one.
BoxHook SetBoxHook(BoxHook hook);

// With no display nobody could close a box: its text goes to standard error
// (the help text to standard output) and a question is answered No.
void SetHeadlessBoxes(bool headless);
bool HeadlessBoxes();

// Shows a modal box kept on top of other windows, owned by owner; returns
// true when it was closed with OK or Yes.
bool ShowBox(QWidget* owner, const BoxRequest& request);

}  // namespace zentor
