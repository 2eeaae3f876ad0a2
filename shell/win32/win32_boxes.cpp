#include "shell/win32/win32_boxes.h"

namespace zentor {

UINT BoxStyle(const BoxRequest& request) {
  // On top of other windows, and brought to the front also when the program
  // has no window of its own that is active (an unattended run).
  constexpr UINT kAlways = MB_TOPMOST | MB_SETFOREGROUND;
  switch (request.kind) {
    case BoxKind::kError:
      return kAlways | MB_OK | MB_ICONERROR;
    case BoxKind::kInformation:
      return kAlways | MB_OK | MB_ICONINFORMATION;
    case BoxKind::kHelp:
      return kAlways | MB_OK;
    case BoxKind::kConfirmation:
      return kAlways | MB_YESNO | MB_DEFBUTTON2 |
             (request.warning ? MB_ICONWARNING : MB_ICONQUESTION);
  }
  return kAlways | MB_OK;
}

namespace {

// The box being opened on this thread: MB_TOPMOST alone does not put every
// system's owned box on top (Wine leaves it in its owner's band), so the box
// is raised to the topmost band itself as it is activated.
thread_local bool box_opening = false;

LRESULT CALLBACK RaiseBox(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && box_opening) {
    box_opening = false;
    ::SetWindowPos(reinterpret_cast<HWND>(wparam), HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

bool Win32Boxes::Show(const BoxRequest& request) {
  const std::wstring text = text_.Wide(request.text);
  const std::wstring caption = text_.Wide(request.caption);
  const HHOOK hook = ::SetWindowsHookExW(WH_CBT, &RaiseBox, nullptr, ::GetCurrentThreadId());
  box_opening = true;
  const int answer = ::MessageBoxW(owner_, text.c_str(), caption.c_str(), BoxStyle(request));
  box_opening = false;
  if (hook != nullptr) ::UnhookWindowsHookEx(hook);
  // A question is answered yes by its Yes button only: Enter in a box that has
  // lost its focus can end it with IDOK, which must not write a module.
  if (request.kind == BoxKind::kConfirmation) return answer == IDYES;
  return answer == IDOK || answer == IDYES;
}

bool EchoedBoxes::Show(const BoxRequest& request) {
  std::FILE* stream = request.kind == BoxKind::kHelp ? out_ : err_;
  if (stream != nullptr) {
    std::fprintf(stream, "%s\n", request.text.c_str());
    std::fflush(stream);
  }
  return boxes_.Show(request);
}

}  // namespace zentor
