// The Win32 window's progress bar: its own painting (the error colour and the
// text that fits over it) and its tool tip, which carries the whole text.

#include "shell/win32/main_dialog.h"

#include <commctrl.h>

#include <cwchar>
#include <string>
#include <string_view>

namespace zentor {

LRESULT CALLBACK MainDialog::BarProc(HWND bar, UINT message, WPARAM wparam, LPARAM lparam,
                                     UINT_PTR, DWORD_PTR data) {
  const auto* dialog = reinterpret_cast<const MainDialog*>(data);
  switch (message) {
    case WM_SETTEXT: {
      const LRESULT result = ::DefSubclassProc(bar, message, wparam, lparam);
      ::InvalidateRect(bar, nullptr, FALSE);
      return result;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC screen = ::BeginPaint(bar, &paint);
      RECT client;
      ::GetClientRect(bar, &client);
      // Drawn off-screen first, so the text does not flicker over the bar.
      const HDC dc = ::CreateCompatibleDC(screen);
      const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
      const HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
      ::DefSubclassProc(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                        PRF_CLIENT | PRF_ERASEBKGND);
      // A failed run's bar is filled in the error colour here, inside the
      // bar's frame: a bar drawn by a visual style takes no colour of its
      // own, and not every system draws the error state.
      const bool failed = dialog->bar_.state == BarState::kFailed;
      if (failed) {
        RECT fill = client;
        ::InflateRect(&fill, -::GetSystemMetrics(SM_CXBORDER), -::GetSystemMetrics(SM_CYBORDER));
        const HBRUSH red = ::CreateSolidBrush(
            RGB(kFailedBarColour.red, kFailedBarColour.green, kFailedBarColour.blue));
        ::FillRect(dc, &fill, red);
        ::DeleteObject(red);
      }
      const HGDIOBJ old_font = ::SelectObject(
          dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(bar, WM_GETFONT, 0, 0)));
      const std::wstring text = dialog->Text().Wide(dialog->FittingText(dc));
      if (!text.empty()) {
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, failed ? RGB(0xFF, 0xFF, 0xFF) : ::GetSysColor(COLOR_WINDOWTEXT));
        RECT area = client;
        ::InflateRect(&area, -::GetSystemMetrics(SM_CXEDGE) * 2, 0);
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      ::SelectObject(dc, old_font);
      ::BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
      ::SelectObject(dc, old_bitmap);
      ::DeleteObject(bitmap);
      ::DeleteDC(dc);
      ::EndPaint(bar, &paint);
      return 0;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(bar, &MainDialog::BarProc, kBarSubclassId);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(bar, message, wparam, lparam);
}

std::string MainDialog::FittingText(HDC dc) const {
  RECT area;
  ::GetClientRect(Control(kProgressBar), &area);
  ::InflateRect(&area, -::GetSystemMetrics(SM_CXEDGE) * 2, 0);
  const LONG room = area.right - area.left;
  return FittingBarText(bar_, [this, dc, room](std::string_view candidate) {
    const std::wstring wide = Text().Wide(candidate);
    SIZE size{};
    return ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size) &&
           size.cx <= room;
  });
}

std::string MainDialog::BarShownText() const {
  const HWND bar = Control(kProgressBar);
  const HDC dc = ::GetDC(bar);
  if (dc == nullptr) return {};
  const HGDIOBJ old_font =
      ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(bar, WM_GETFONT, 0, 0)));
  std::string text = FittingText(dc);
  ::SelectObject(dc, old_font);
  ::ReleaseDC(bar, dc);
  return text;
}

void MainDialog::SetBarToolTip(const std::string& text) {
  if (bar_tip_ == nullptr) return;
  const std::wstring wide = Text().Wide(text);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(Control(kProgressBar));
  tool.lpszText = const_cast<wchar_t*>(wide.c_str());
  ::SendMessageW(bar_tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::string MainDialog::BarToolTip() const {
  if (bar_tip_ == nullptr) return {};
  // The longest text the bar carries: a failure's whole reason.
  constexpr size_t kTipChars = 4096;
  std::wstring text(kTipChars, L'\0');
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(Control(kProgressBar));
  tool.lpszText = text.data();
  ::SendMessageW(bar_tip_, TTM_GETTEXTW, kTipChars, reinterpret_cast<LPARAM>(&tool));
  text.resize(std::wcslen(text.c_str()));
  return Text().Narrow(text);
}

}  // namespace zentor
