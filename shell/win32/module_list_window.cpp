#include "shell/win32/module_list_window.h"

#include <commctrl.h>

#include <string>


namespace zentor {
namespace {

// The list's client size at 96 pixels per inch, and its margins.
constexpr int kDesignedDpi = 96;
constexpr int kListWidth = 600;
constexpr int kListHeight = 320;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 76;
constexpr int kButtonHeight = 25;
constexpr int kStatusHeight = 21;
// 8 points at 96 pixels per inch.
constexpr int kFontPixelsAt96 = 11;
// The columns' widths at 96 pixels per inch: slot, identification, family,
// version, newest file, module is.
constexpr int kColumnWidths[kModuleColumnCount] = {44, 150, 80, 56, 130, 120};

constexpr DWORD kDialogStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_3DLOOK;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

struct alignas(4) EmptyDialogTemplate {
  DLGTEMPLATE header;
  WORD menu;
  WORD window_class;
  WORD title;
};

int Scaled(HWND window, int value) {
  const HDC screen = ::GetDC(window);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : kDesignedDpi;
  if (screen != nullptr) ::ReleaseDC(window, screen);
  return ::MulDiv(value, dpi > 0 ? dpi : kDesignedDpi, kDesignedDpi);
}


}  // namespace

ModuleListWindow::ModuleListWindow(HWND owner, const WideTextCodec& text)
    : owner_(owner), text_(text) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&controls);
  EmptyDialogTemplate dialog_template{};
  dialog_template.header.style = kDialogStyle;
  ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), &dialog_template.header, owner,
                               &ModuleListWindow::DialogProc, reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr) return;
  ::SetWindowTextW(window_, text_.Wide(kModulesCaption).c_str());
  // The main window's font: Tahoma, 8 points.
  font_ = ::CreateFontW(-Scaled(window_, kFontPixelsAt96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, L"Tahoma");
  BuildControls();
}

ModuleListWindow::~ModuleListWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

HWND ModuleListWindow::Control(ModuleListControlId id) const {
  return window_ != nullptr ? ::GetDlgItem(window_, id) : nullptr;
}

void ModuleListWindow::BuildControls() {
  const HFONT font = font_;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const auto make = [&](ModuleListControlId id, const wchar_t* window_class, const char* text,
                        DWORD style) {
    const HWND control = ::CreateWindowExW(
        0, window_class, text_.Wide(text).c_str(), style, 0, 0, 0, 0, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
  };
  const HWND table = make(kModuleTable, WC_LISTVIEWW, "",
                          kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL |
                              LVS_SHOWSELALWAYS | LVS_NOSORTHEADER);
  ::SendMessageW(table, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (size_t column = 0; column < kModuleColumnCount; ++column) {
    std::wstring title = text_.Wide(kModuleColumnTitles[column]);
    LVCOLUMNW header{};
    header.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    header.pszText = title.data();
    header.cx = Scaled(window_, kColumnWidths[column]);
    header.iSubItem = static_cast<int>(column);
    ::SendMessageW(table, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&header));
  }
  make(kModuleStatus, WC_STATICW, "", kChild | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX |
                                          SS_ENDELLIPSIS);
  const HWND stop = make(kModuleStopButton, WC_BUTTONW, kModulesStopText,
                         kChild | WS_TABSTOP | BS_PUSHBUTTON);
  ::EnableWindow(stop, FALSE);
  make(kModuleCloseButton, WC_BUTTONW, kModulesCloseText, kChild | WS_TABSTOP | BS_PUSHBUTTON);
  ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  RECT frame{0, 0, Scaled(window_, kListWidth), Scaled(window_, kListHeight)};
  ::AdjustWindowRectEx(&frame, kDialogStyle, FALSE, 0);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut();
}

void ModuleListWindow::LayOut() {
  RECT client;
  ::GetClientRect(window_, &client);
  const int margin = Scaled(window_, kMargin);
  const int button_width = Scaled(window_, kButtonWidth);
  const int button_height = Scaled(window_, kButtonHeight);
  const int status_height = Scaled(window_, kStatusHeight);
  const int row_top = client.bottom - margin - button_height;
  const int close_left = client.right - margin - button_width;
  const int stop_left = close_left - margin - button_width;
  ::MoveWindow(Control(kModuleTable), margin, margin, client.right - 2 * margin,
               row_top - 2 * margin, TRUE);
  ::MoveWindow(Control(kModuleStatus), margin, row_top + (button_height - status_height) / 2,
               stop_left - 2 * margin, status_height, TRUE);
  ::MoveWindow(Control(kModuleStopButton), stop_left, row_top, button_width, button_height, TRUE);
  ::MoveWindow(Control(kModuleCloseButton), close_left, row_top, button_width, button_height,
               TRUE);
}

void ModuleListWindow::Show() {
  if (window_ == nullptr) return;
  if (!placed_) {
    // Beside the main window, so both stay in view.
    placed_ = true;
    RECT owner;
    if (::GetWindowRect(owner_, &owner)) {
      ::SetWindowPos(window_, nullptr, owner.right + Scaled(window_, kMargin), owner.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
}

void ModuleListWindow::Hide() {
  if (scanning_ && on_stop) on_stop();
  ::ShowWindow(window_, SW_HIDE);
}

void ModuleListWindow::ScanBegins(const ModuleList& list) {
  scanning_ = true;
  ::SendMessageW(Control(kModuleTable), LVM_DELETEALLITEMS, 0, 0);
  ::EnableWindow(Control(kModuleStopButton), TRUE);
  ShowStatus(list);
}

void ModuleListWindow::RowAdded(const ModuleList& list, size_t index) {
  if (index >= list.rows().size()) return;
  const HWND table = Control(kModuleTable);
  const auto cells = list.rows()[index].Cells();
  std::wstring first = text_.Wide(cells[0]);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = static_cast<int>(::SendMessageW(table, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = first.data();
  const int row = static_cast<int>(
      ::SendMessageW(table, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  for (size_t column = 1; column < cells.size(); ++column) {
    std::wstring text = text_.Wide(cells[column]);
    LVITEMW cell{};
    cell.iSubItem = static_cast<int>(column);
    cell.pszText = text.data();
    ::SendMessageW(table, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&cell));
  }
  ShowStatus(list);
}

void ModuleListWindow::ScanEnds(const ModuleList& list) {
  scanning_ = false;
  const HWND stop = Control(kModuleStopButton);
  // The focus does not stay on a button that goes grey.
  if (::GetFocus() == stop) ::SetFocus(Control(kModuleCloseButton));
  ::EnableWindow(stop, FALSE);
  ShowStatus(list);
}

void ModuleListWindow::ShowStatus(const ModuleList& list) {
  ::SetWindowTextW(Control(kModuleStatus), text_.Wide(list.StatusText()).c_str());
}

INT_PTR CALLBACK ModuleListWindow::DialogProc(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* list = reinterpret_cast<ModuleListWindow*>(lparam);
    ::SetWindowLongPtrW(window, DWLP_USER, lparam);
    list->window_ = window;
    return FALSE;
  }
  auto* list = reinterpret_cast<ModuleListWindow*>(::GetWindowLongPtrW(window, DWLP_USER));
  if (list == nullptr) return FALSE;
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, DWLP_USER, 0);
    list->window_ = nullptr;
    return FALSE;
  }
  return list->HandleMessage(message, wparam, lparam);
}

INT_PTR ModuleListWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (id == kModuleStopButton && code == BN_CLICKED) {
        if (on_stop) on_stop();
      } else if ((id == kModuleCloseButton && code == BN_CLICKED) || id == IDCANCEL) {
        Hide();
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->idFrom == kModuleTable && header->code == LVN_ITEMCHANGED) {
        // A row that becomes selected, by a click or the arrow keys; rows
        // are only appended, so no selection comes from the program.
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
        if (change->iItem >= 0 && (change->uNewState & LVIS_SELECTED) != 0 &&
            (change->uOldState & LVIS_SELECTED) == 0 && on_pick) {
          on_pick(static_cast<size_t>(change->iItem));
        }
      }
      return FALSE;
    }
    case WM_SIZE:
      LayOut();
      return TRUE;
    case WM_CLOSE:
      Hide();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace zentor
