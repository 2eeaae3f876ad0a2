#pragma once

// The program's boxes on Windows: system message boxes kept on top of other
// windows, owned by the window (none for an unattended run), titled with the
// caption; and the texts of an unattended run copied to the standard streams
// when the program has a console or its output was redirected.

#include <windows.h>

#include <cstdio>

#include "base/wide_text.h"
#include "update/message_boxes.h"

namespace zentor {

// The style bits of the box: icon, buttons, default button, topmost. A
// confirmation's default button is No, so that Enter does not write; one
// that carries a warning has the warning icon.
UINT BoxStyle(const BoxRequest& request);

// text converts the texts for the system's box; it outlives the boxes.
class Win32Boxes final : public MessageBoxes {
 public:
  explicit Win32Boxes(const WideTextCodec& text, HWND owner = nullptr)
      : text_(text), owner_(owner) {}
  bool Show(const BoxRequest& request) override;
  void SetOwner(HWND owner) { owner_ = owner; }

 private:
  const WideTextCodec& text_;
  HWND owner_;
};

// Shows every box through boxes and, when out or err is set, writes its text
// there as a run without a display does: the help to out, the rest to err.
class EchoedBoxes final : public MessageBoxes {
 public:
  EchoedBoxes(MessageBoxes& boxes, std::FILE* out, std::FILE* err)
      : boxes_(boxes), out_(out), err_(err) {}
  bool Show(const BoxRequest& request) override;

 private:
  MessageBoxes& boxes_;
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace zentor
