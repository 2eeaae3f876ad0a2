#pragma once

// The message boxes of the program, as a front-end shows them: the window's
// boxes over the window, or their texts on the standard streams when there is
// no display.

#include <cstdio>
#include <string>

namespace zentor {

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
  // A confirmation that carries a warning (the file looks meant for another
  // kind of module): shown with the warning icon.
  bool warning = false;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box and waits until it is closed; true for OK or Yes.
  virtual bool Show(const BoxRequest& request) = 0;
};

// Boxes without a display, where nobody could close one: the help text goes
// to out, every other text to err, and a question is answered No.
class StreamBoxes final : public MessageBoxes {
 public:
  StreamBoxes(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  bool Show(const BoxRequest& request) override;

 private:
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace zentor
