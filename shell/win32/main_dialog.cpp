#include "shell/win32/main_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cwchar>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include "base/number_text.h"
#include "shell/command_line.h"
#include "shell/flash_job.h"
#include "update/file_search.h"

namespace zentor {
namespace {

constexpr int kFontPointSize = 8;
constexpr int kPointsPerInch = 72;
constexpr int kIpHistoryVisibleRows = 10;
constexpr int kProgressDesignedMaximum = 100;
// The browse dialog's file name buffer, in characters.
constexpr DWORD kPickedPathChars = 32768;
// The browse dialog's filter: pairs of a shown text and its patterns.
constexpr wchar_t kBrowseFilter[] = L"Firmware files (*.zpk)\0*.zpk\0";

// The run's calls, posted to the window: the tasks wait in posted_.
constexpr UINT kMsgRunPosted = WM_APP + 1;

constexpr DWORD kDialogStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_CENTER;

// A dialog template without controls: the controls are made in pixels, from
// their designed places, once the window exists.
struct alignas(4) EmptyDialogTemplate {
  DLGTEMPLATE header;
  WORD menu;
  WORD window_class;
  WORD title;
};

struct ControlLayout {
  ControlId id;
  const wchar_t* window_class;
  const wchar_t* text;
  DWORD style;
  ControlId parent;  // 0: the window
  DesignedBox box;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX;
constexpr DWORD kGroup = kChild | BS_GROUPBOX;
constexpr DWORD kEditBox = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kComboBox = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
constexpr DWORD kSpinEdit = kEditBox | ES_NUMBER;
constexpr DWORD kSpinButtons = kChild | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;
// The width of a spin edit's up-down buttons at 96 pixels per inch.
constexpr int kSpinButtonsWidth = 17;

// The controls in the designed order, which is also the tab order: the
// connection group's controls, the module group's, FLASH, the progress bar
// (no tab stop), then the file box although it stands above them. The added
// buttons follow the control they belong to: Read module and Modules...
// after FLASH, Browse after the file box.
constexpr ControlLayout kControls[] = {
    {kConnectGroup, WC_BUTTONW, L"Communication parameters - CPM", kGroup, ControlId{},
     {8, 8, 249, 81}},
    {kAddressLabel, WC_STATICW, L"IP address", kLabel, kConnectGroup, {8, 24, 121, 21}},
    {kAddressBox, WC_COMBOBOXW, L"", kComboBox, kConnectGroup, {128, 24, 113, 21}},
    {kUsePortBox, WC_BUTTONW, L"Use port", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, kConnectGroup,
     {8, 48, 121, 21}},
    {kPortEdit, WC_EDITW, L"61682", kEditBox, kConnectGroup, {128, 48, 113, 21}},
    {kModuleGroup, WC_BUTTONW, L"Module parameters", kGroup, ControlId{}, {264, 8, 153, 81}},
    {kRackLabel, WC_STATICW, L"Rack", kLabel, kModuleGroup, {8, 24, 57, 21}},
    {kPositionLabel, WC_STATICW, L"Position", kLabel, kModuleGroup, {8, 48, 57, 21}},
    {kRackBox, WC_EDITW, L"0", kSpinEdit, kModuleGroup, {72, 24, 73, 21}},
    {kRackButtons, UPDOWN_CLASSW, L"", kSpinButtons, kModuleGroup, {72, 24, 73, 21}},
    {kPositionBox, WC_EDITW, L"2", kSpinEdit, kModuleGroup, {72, 48, 73, 21}},
    {kPositionButtons, UPDOWN_CLASSW, L"", kSpinButtons, kModuleGroup, {72, 48, 73, 21}},
    {kFlashButton, WC_BUTTONW, L"FLASH", kChild | WS_TABSTOP | BS_PUSHBUTTON, ControlId{},
     {264, 160, 153, 25}},
    {kReadButton, WC_BUTTONW, L"Read module", kChild | WS_TABSTOP | BS_PUSHBUTTON, ControlId{},
     {160, 160, 97, 25}},
    {kModulesButton, WC_BUTTONW, L"Modules...", kChild | WS_TABSTOP | BS_PUSHBUTTON, ControlId{},
     {84, 160, 72, 25}},
    {kProgressBar, PROGRESS_CLASSW, L"", kChild, ControlId{}, {8, 128, 409, 25}},
    {kFileBox, WC_COMBOBOXW, L"", kComboBox, ControlId{}, {8, 96, 409, 21}},
    {kBrowseButton, WC_BUTTONW, L"Browse...", kChild | WS_TABSTOP | BS_PUSHBUTTON, ControlId{},
     {8, 160, 72, 25}},
};

// Every control a user changes the run with, also the buttons that start
// one: disabled while a run goes on, so the window always shows what is
// being written.
constexpr ControlId kInputs[] = {kAddressBox,      kUsePortBox,  kPortEdit,       kRackBox,
                                 kRackButtons,     kPositionBox, kPositionButtons,
                                 kFlashButton,         kReadButton, kFileBox, kBrowseButton,
                                 kModulesButton};

const ControlLayout* LayoutOf(ControlId id) {
  for (const ControlLayout& layout : kControls) {
    if (layout.id == id) return &layout;
  }
  return nullptr;
}

ControlId SpinButtonsOf(ControlId edit) {
  return edit == kRackBox ? kRackButtons : kPositionButtons;
}

std::pair<int32_t, int32_t> RangeOf(ControlId edit) {
  return edit == kRackBox ? std::pair{kRackMin, kRackMax}
                           : std::pair{kPositionMin, kPositionMax};
}

std::wstring WideWindowText(HWND control) {
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

std::string WindowText(const WideTextCodec& codec, HWND control) {
  return codec.Narrow(WideWindowText(control));
}

void SetWindowTextAnsi(const WideTextCodec& codec, HWND control, const std::string& text) {
  ::SetWindowTextW(control, codec.Wide(text).c_str());
}

std::vector<std::string> ComboItems(const WideTextCodec& codec, HWND combo) {
  std::vector<std::string> items;
  const LRESULT count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    std::wstring text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    const LRESULT got = ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                       reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
    items.push_back(codec.Narrow(text));
  }
  return items;
}

void AddComboItem(const WideTextCodec& codec, HWND combo, const std::string& text) {
  const std::wstring wide = codec.Wide(text);
  ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

int ToProgressInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, 0, std::numeric_limits<int>::max()));
}

// The system's calls that know a window's pixel density (Windows 10 version
// 1607 and later), looked up so the program also starts on older systems,
// which have one density for every monitor.
using DpiForWindowCall = UINT(WINAPI*)(HWND);
using AdjustForDpiCall = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Call>
Call UserCall(const char* name) {
  const HMODULE user = ::GetModuleHandleW(L"user32.dll");
  if (user == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(user, name)));
}

UINT WindowDpi(HWND window) {
  static const DpiForWindowCall dpi_for_window = UserCall<DpiForWindowCall>("GetDpiForWindow");
  if (dpi_for_window != nullptr) {
    const UINT dpi = dpi_for_window(window);
    if (dpi != 0) return dpi;
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : kDesignedDpi;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignedDpi;
}

RECT WindowRectForClient(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  RECT rect{0, 0, width, height};
  static const AdjustForDpiCall adjust_for_dpi =
      UserCall<AdjustForDpiCall>("AdjustWindowRectExForDpi");
  if (adjust_for_dpi == nullptr || !adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)) {
    ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return rect;
}

}  // namespace

DesignedBox DesignedBoxOf(ControlId id) {
  const ControlLayout* layout = LayoutOf(id);
  return layout != nullptr ? layout->box : DesignedBox{0, 0, 0, 0};
}

ControlId DesignedParentOf(ControlId id) {
  const ControlLayout* layout = LayoutOf(id);
  return layout != nullptr ? layout->parent : ControlId{};
}

// The run's calls wait in a queue of the window's, taken in their order by
// a message posted to it; a window that has gone drops what is left.
class MainDialog::Surface final : public RunSurface {
 public:
  explicit Surface(MainDialog& dialog) : dialog_(dialog) {}

  void PostToWindow(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(posted_mutex_);
      posted_.push_back(std::move(task));
    }
    ::PostMessageW(dialog_.window_, kMsgRunPosted, 0, 0);
  }
  // One at a time: a box shown by a task runs a message loop of its own,
  // which carries out the tasks after it in their order.
  void RunPosted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(posted_mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }
  bool ShowBox(const BoxRequest& request) override { return dialog_.Boxes().Show(request); }
  // The focus goes back where it was when the run began.
  void SetInputsEnabled(bool enabled) override {
    if (!enabled) focus_before_run_ = ::GetFocus();
    for (const ControlId id : kInputs) ::EnableWindow(dialog_.Control(id), enabled ? TRUE : FALSE);
    if (enabled && focus_before_run_ != nullptr && ::IsWindowEnabled(focus_before_run_) &&
        ::GetActiveWindow() == dialog_.window_) {
      ::SetFocus(focus_before_run_);
    }
  }
  // A reading has no blocks: the bar follows its share. A FLASH run's bar
  // follows its blocks once they begin. A failed run's bar is filled and
  // drawn in the error colour (BarProc), also set as its state and colour for
  // what reads them.
  void ShowBar(const RunBar& bar) override {
    const HWND control = dialog_.Control(kProgressBar);
    const bool failed = bar.state == BarState::kFailed;
    int maximum = kProgressDesignedMaximum;
    int position = 0;
    if (failed) {
      maximum = static_cast<int>(::SendMessageW(control, PBM_GETRANGE, FALSE, 0));
      position = maximum;
    } else if (bar.kind == RunKind::kReadModule || bar.kind == RunKind::kScan) {
      position = std::clamp(bar.percent, 0, kProgressDesignedMaximum);
    } else if (bar.blocks_begun) {
      maximum = ToProgressInt(bar.blocks_total);
      position = std::clamp(ToProgressInt(bar.blocks_done), 0, maximum);
    }
    if (static_cast<int>(::SendMessageW(control, PBM_GETRANGE, FALSE, 0)) != maximum) {
      ::SendMessageW(control, PBM_SETRANGE32, 0, maximum);
    }
    ::SendMessageW(control, PBM_SETSTATE, failed ? PBST_ERROR : PBST_NORMAL, 0);
    ::SendMessageW(control, PBM_SETBARCOLOR, 0,
                   failed ? RGB(kFailedBarColour.red, kFailedBarColour.green, kFailedBarColour.blue)
                          : CLR_DEFAULT);
    ::SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    dialog_.bar_ = bar;
    SetWindowTextAnsi(dialog_.Text(), control, bar.text);
    dialog_.SetBarToolTip(bar.text);
  }
  std::vector<std::string> AddressHistory() const override {
    return ComboItems(dialog_.Text(), dialog_.Control(kAddressBox));
  }
  void AppendToAddressHistory(const std::string& address) override {
    const HWND box = dialog_.Control(kAddressBox);
    const std::string shown = WindowText(dialog_.Text(), box);
    AddComboItem(dialog_.Text(), box, address);
    SetWindowTextAnsi(dialog_.Text(), box, shown);
  }
  void CloseLater() override { ::PostMessageW(dialog_.window_, WM_CLOSE, 0, 0); }
  void RunEnded(const RunEnd& end) override {
    if (dialog_.on_run_finished) dialog_.on_run_finished(end.exit_code);
  }
  void ModuleScanBegins(const ModuleList& list) override {
    if (dialog_.modules_) dialog_.modules_->ScanBegins(list);
  }
  void ModuleRowAdded(const ModuleList& list, size_t index) override {
    if (dialog_.modules_) dialog_.modules_->RowAdded(list, index);
  }
  void ModuleScanEnds(const ModuleList& list) override {
    if (dialog_.modules_) dialog_.modules_->ScanEnds(list);
  }

 private:
  MainDialog& dialog_;
  HWND focus_before_run_ = nullptr;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
};

MainDialog::MainDialog(MainDialogEnv env)
    : env_(std::move(env)),
      place_(TakeWindowPlace(env_.locks)),
      caption_(WindowCaption(env_.program_path)),
      surface_(std::make_unique<Surface>(*this)),
      controller_(*surface_, env_, caption_) {

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS |
                                                     ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);

  EmptyDialogTemplate dialog_template{};
  dialog_template.header.style = kDialogStyle;
  ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), &dialog_template.header, nullptr,
                               &MainDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr) return;
  own_boxes_ = std::make_unique<Win32Boxes>(Text(), window_);

  SetWindowTextAnsi(Text(), window_, caption_);
  FillFirmwareList();
  const StartValues start = ReadStartValues(env_.settings_path, env_.arguments, [this] {
    Boxes().Show({BoxKind::kHelp, HelpText(), caption_});
  });
  ShowStartValues(start.values);
}

MainDialog::~MainDialog() {
  // The run is stopped and waited for while the controls it reports to are
  // still there.
  controller_.Shutdown();
  modules_.reset();
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

HWND MainDialog::Control(ControlId id) const {
  return window_ != nullptr ? ::GetDlgItem(window_, id) : nullptr;
}

MessageBoxes& MainDialog::Boxes() {
  return env_.boxes != nullptr ? *env_.boxes : static_cast<MessageBoxes&>(*own_boxes_);
}

INT_PTR CALLBACK MainDialog::DialogProc(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<MainDialog*>(lparam);
    ::SetWindowLongPtrW(window, DWLP_USER, lparam);
    dialog->window_ = window;
    dialog->dpi_ = WindowDpi(window);
    dialog->BuildControls();
    return FALSE;  // the focus stays where it is until the window shows
  }
  auto* dialog = reinterpret_cast<MainDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
  if (dialog == nullptr) return FALSE;
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, DWLP_USER, 0);
    dialog->window_ = nullptr;
    return FALSE;
  }
  return dialog->HandleMessage(message, wparam, lparam);
}

INT_PTR MainDialog::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (id == kFlashButton && code == BN_CLICKED) {
        OnFlashButton();
      } else if (id == kReadButton && code == BN_CLICKED) {
        OnReadModuleButton();
      } else if (id == kBrowseButton && code == BN_CLICKED) {
        OnBrowseButton();
      } else if (id == kModulesButton && code == BN_CLICKED) {
        OnModulesButton();
      } else if ((id == kRackBox || id == kPositionBox) && code == EN_KILLFOCUS) {
        NormaliseSpin(static_cast<ControlId>(id));
      } else if ((id == kAddressBox && (code == CBN_EDITCHANGE || code == CBN_SELCHANGE)) ||
                 ((id == kPortEdit || id == kRackBox || id == kPositionBox) && code == EN_CHANGE) ||
                 (id == kUsePortBox && code == BN_CLICKED)) {
        // The bar's last result belongs to the target before this change.
        controller_.TargetChanged();
      } else if (id == IDOK) {
        // Enter in a spin edit ends the typing there, as leaving it does.
        const HWND focus = ::GetFocus();
        for (const ControlId edit : {kRackBox, kPositionBox}) {
          if (focus == Control(edit)) NormaliseSpin(edit);
        }
      }
      // Otherwise Enter and Escape (IDOK, IDCANCEL) do nothing: only closing
      // the window ends the program, and that saves the settings.
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->code == UDN_DELTAPOS &&
          (header->idFrom == kRackButtons || header->idFrom == kPositionButtons)) {
        // The buttons step from what the edit shows, a typed value beyond
        // the range taken as its bound, not from the value they last held.
        const ControlId edit = header->idFrom == kRackButtons ? kRackBox : kPositionBox;
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lparam);
        const int64_t stepped = static_cast<int64_t>(SpinValue(edit)) + change->iDelta;
        const auto [minimum, maximum] = RangeOf(edit);
        SetSpinValue(edit, static_cast<int32_t>(std::clamp<int64_t>(stepped, minimum, maximum)));
        ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);  // the buttons change nothing more
        return TRUE;
      }
      return FALSE;
    }
    case WM_CLOSE:
      Close();
      return TRUE;
    case WM_DESTROY:
      if (env_.quit_on_close) ::PostQuitMessage(0);
      return TRUE;
    case WM_DPICHANGED: {
      // At the place the system suggests, in the size of the new density.
      dpi_ = HIWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut();
      return TRUE;
    }
    case kMsgRunPosted:
      surface_->RunPosted();
      return TRUE;
    default:
      return FALSE;
  }
}

void MainDialog::BuildControls() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  for (const ControlLayout& layout : kControls) {
    ::CreateWindowExW(0, layout.window_class, layout.text, layout.style, 0, 0, 0, 0, window_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
  }
  for (const ControlId edit : {kRackBox, kPositionBox}) {
    const HWND buttons = Control(SpinButtonsOf(edit));
    const auto [minimum, maximum] = RangeOf(edit);
    ::SendMessageW(buttons, UDM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
  }
  const HWND bar = Control(kProgressBar);
  ::SendMessageW(bar, PBM_SETRANGE32, 0, kProgressDesignedMaximum);
  ::SendMessageW(bar, PBM_SETPOS, 0, 0);
  ::SetWindowSubclass(bar, &MainDialog::BarProc, kBarSubclassId,
                      reinterpret_cast<DWORD_PTR>(this));
  // The tool tip shows the bar's whole text, on as many lines as it needs.
  bar_tip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                               instance, nullptr);
  if (bar_tip_ != nullptr) {
    ::SendMessageW(bar_tip_, TTM_SETMAXTIPWIDTH, 0,
                   ::MulDiv(kClientWidth, static_cast<int>(dpi_), kDesignedDpi));
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(bar);
    tool.lpszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(bar_tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  // The placeholder of the empty file box, in its edit field (the combo
  // box's own message is not known everywhere).
  const std::wstring placeholder = Text().Wide(kFilePlaceholder);
  COMBOBOXINFO file_box{};
  file_box.cbSize = sizeof file_box;
  if (!::SendMessageW(Control(kFileBox), CB_SETCUEBANNER, 0,
                      reinterpret_cast<LPARAM>(placeholder.c_str())) &&
      ::GetComboBoxInfo(Control(kFileBox), &file_box) && file_box.hwndItem != nullptr) {
    ::SendMessageW(file_box.hwndItem, EM_SETCUEBANNER, TRUE,
                   reinterpret_cast<LPARAM>(placeholder.c_str()));
  }
  ::SendMessageW(Control(kAddressBox), CB_SETMINVISIBLE, kIpHistoryVisibleRows, 0);
  SetWindowTextAnsi(Text(), Control(kAddressBox), kFactoryDefaultIp);
  LayOut();
  SetSpinValue(kRackBox, 0);
  SetSpinValue(kPositionBox, 2);

  // Centred on the monitor's work area, so the help boxes of start-up, which
  // stand over the window, are centred too; moved by the window's place
  // among the program's open windows.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT frame;
  ::GetWindowRect(window_, &frame);
  if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    const RECT& work = monitor.rcWork;
    const ScreenPoint corner = WindowPosition(
        {work.left, work.top, work.right - work.left, work.bottom - work.top},
        frame.right - frame.left, frame.bottom - frame.top, place_.index, static_cast<int>(dpi_));
    ::SetWindowPos(window_, nullptr, corner.x, corner.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void MainDialog::SizeClientArea(int width, int height) {
  const RECT frame = WindowRectForClient(width, height, kDialogStyle, 0, dpi_);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame the system really draws may differ from the one computed for
  // the density (a frame drawn at another density than the window's): the
  // client area it leaves decides.
  RECT client;
  RECT window;
  ::GetClientRect(window_, &client);
  ::GetWindowRect(window_, &window);
  const int extra_width = width - client.right;
  const int extra_height = height - client.bottom;
  if (extra_width != 0 || extra_height != 0) {
    ::SetWindowPos(window_, nullptr, 0, 0, window.right - window.left + extra_width,
                   window.bottom - window.top + extra_height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void MainDialog::ApplyFont() {
  if (font_ != nullptr) ::DeleteObject(font_);
  font_ = ::CreateFontW(-::MulDiv(kFontPointSize, static_cast<int>(dpi_), kPointsPerInch), 0, 0,
                        0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
  ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  for (const ControlLayout& layout : kControls) {
    ::SendMessageW(Control(layout.id), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
}

void MainDialog::LayOut() {
  ApplyFont();
  const int dpi = static_cast<int>(dpi_);
  const auto scale = [dpi](int value) { return ::MulDiv(value, dpi, kDesignedDpi); };
  SizeClientArea(scale(kClientWidth), scale(kClientHeight));
  for (const ControlLayout& layout : kControls) {
    if (layout.id == kRackButtons || layout.id == kPositionButtons) continue;
    DesignedBox box = layout.box;
    if (layout.parent != ControlId{}) {
      const DesignedBox group = DesignedBoxOf(layout.parent);
      box.left += group.left;
      box.top += group.top;
    }
    ::MoveWindow(Control(layout.id), scale(box.left), scale(box.top), scale(box.width),
                 scale(box.height), TRUE);
  }
  // The up-down buttons take the right end of their edit's designed box.
  for (const ControlId edit : {kRackBox, kPositionBox}) {
    const DesignedBox group = DesignedBoxOf(kModuleGroup);
    const DesignedBox box = DesignedBoxOf(edit);
    const int left = scale(group.left + box.left);
    const int right = scale(group.left + box.left + box.width);
    const int buttons_left = right - scale(kSpinButtonsWidth);
    const int top = scale(group.top + box.top);
    const int height = scale(box.height);
    const HWND buttons = Control(SpinButtonsOf(edit));
    ::SendMessageW(buttons, UDM_SETBUDDY, reinterpret_cast<WPARAM>(Control(edit)), 0);
    ::MoveWindow(Control(edit), left, top, buttons_left - left, height, TRUE);
    ::MoveWindow(buttons, buttons_left, top, right - buttons_left, height, TRUE);
  }
  // A combo box's height follows its font; its field is made the designed
  // height by its item height.
  for (const ControlId combo : {kAddressBox, kFileBox}) {
    const HWND box = Control(combo);
    const WPARAM field = static_cast<WPARAM>(-1);
    // Setting the item height makes the box take its height from it anew.
    const int item = static_cast<int>(::SendMessageW(box, CB_GETITEMHEIGHT, field, 0));
    ::SendMessageW(box, CB_SETITEMHEIGHT, field, item);
    RECT rect;
    ::GetWindowRect(box, &rect);
    const int adjusted = item + scale(DesignedBoxOf(combo).height) - (rect.bottom - rect.top);
    if (adjusted > 0) ::SendMessageW(box, CB_SETITEMHEIGHT, field, adjusted);
  }
}

void MainDialog::FillFirmwareList() {
  const HWND box = Control(kFileBox);
  ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
  for (const std::string& name : FirmwareList(env_.firmware_folders)) {
    AddComboItem(Text(), box, name);
  }
  ::SetWindowTextW(box, L"");
}

void MainDialog::ShowStartValues(const SettingsValues& values) {
  const HWND address = Control(kAddressBox);
  ::SendMessageW(address, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : values.ip_history) AddComboItem(Text(), address, item);
  SetSpinValue(kRackBox, values.rack);
  SetSpinValue(kPositionBox, values.position);
  SetWindowTextAnsi(Text(), Control(kPortEdit), values.port_text);
  ::SendMessageW(Control(kUsePortBox), BM_SETCHECK, values.use_port ? BST_CHECKED : BST_UNCHECKED,
                 0);
  SetWindowTextAnsi(Text(), Control(kFileBox), values.flash_file);
  SetWindowTextAnsi(Text(), address, values.ip_address);
}

int32_t MainDialog::SpinValue(ControlId id) const {
  const auto [minimum, maximum] = RangeOf(id);
  const std::optional<int64_t> typed =
      ParseInteger(WindowText(Text(), Control(id)), std::numeric_limits<int64_t>::min(),
                   std::numeric_limits<int64_t>::max());
  if (typed) return static_cast<int32_t>(std::clamp<int64_t>(*typed, minimum, maximum));
  // A text that is no number keeps the value the buttons last held.
  BOOL failed = FALSE;
  const LRESULT held = ::SendMessageW(Control(SpinButtonsOf(id)), UDM_GETPOS32, 0,
                                      reinterpret_cast<LPARAM>(&failed));
  return static_cast<int32_t>(std::clamp<LRESULT>(held, minimum, maximum));
}

void MainDialog::SetSpinValue(ControlId id, int32_t value) {
  const auto [minimum, maximum] = RangeOf(id);
  const int32_t held = std::clamp(value, minimum, maximum);
  ::SendMessageW(Control(SpinButtonsOf(id)), UDM_SETPOS32, 0, held);
  SetWindowTextAnsi(Text(), Control(id), std::to_string(held));
}

void MainDialog::NormaliseSpin(ControlId id) { SetSpinValue(id, SpinValue(id)); }

SettingsValues MainDialog::ControlValues() const {
  SettingsValues values;
  values.ip_history = ComboItems(Text(), Control(kAddressBox));
  values.rack = SpinValue(kRackBox);
  values.position = SpinValue(kPositionBox);
  values.port_text = WindowText(Text(), Control(kPortEdit));
  values.use_port = ::SendMessageW(Control(kUsePortBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
  values.flash_file = WindowText(Text(), Control(kFileBox));
  values.ip_address = WindowText(Text(), Control(kAddressBox));
  return values;
}

void MainDialog::SaveLastValues() {
  const SettingsWriteResult saved = SaveSettings(env_.settings_path, ControlValues());
  if (!saved.ok()) {
    Boxes().Show({BoxKind::kError, "Settings not saved: " + saved.detail, caption_});
  }
}

void MainDialog::Show() {
  if (window_ == nullptr) return;
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);
}

void MainDialog::Close() {
  if (window_ == nullptr) return;
  // During a run the window closes once the run has ended.
  if (!controller_.CloseRequested()) return;
  SaveLastValues();
  if (modules_) ::ShowWindow(modules_->Window(), SW_HIDE);
  ::DestroyWindow(window_);
}

int MainDialog::RunMessageLoop(HWND dialog) {
  MSG message;
  BOOL got;
  while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) break;
    if (::IsWindow(dialog) && ::IsDialogMessageW(dialog, &message)) continue;
    // The module list, a dialog the window owns, takes its dialog keys too.
    const HWND root = message.hwnd != nullptr ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && root != dialog && ::GetWindow(root, GW_OWNER) == dialog &&
        ::IsDialogMessageW(root, &message)) {
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

void MainDialog::OnFlashButton() { StartRun(RunKind::kFlash); }

void MainDialog::OnReadModuleButton() { StartRun(RunKind::kReadModule); }

void MainDialog::OnModulesButton() {
  if (controller_.Running() || window_ == nullptr) return;
  if (!modules_) {
    modules_ = std::make_unique<ModuleListWindow>(window_, Text());
    modules_->on_pick = [this](size_t index) { TakePick(index); };
    modules_->on_stop = [this] { controller_.StopScan(); };
  }
  modules_->Show();
  StartRun(RunKind::kScan);
}

void MainDialog::TakePick(size_t index) {
  const std::optional<ModulePick> pick = controller_.Modules().Pick(index);
  if (!pick) return;
  SetSpinValue(kRackBox, pick->slot.rack);
  SetSpinValue(kPositionBox, pick->slot.position);
  if (pick->file_text) SetWindowTextAnsi(Text(), Control(kFileBox), *pick->file_text);
}

void MainDialog::StartRun(RunKind kind) {
  if (window_ == nullptr) return;
  controller_.Start(kind, ControlValues());
}

void MainDialog::OnBrowseButton() {
  if (controller_.Running() || window_ == nullptr) return;
  const std::string start =
      BrowseStartFolder(WindowText(Text(), Control(kFileBox)), env_.firmware_folders);
  const std::wstring start_wide = Text().Wide(start);
  const std::wstring title = Text().Wide(kBrowseTitle);
  std::wstring picked(kPickedPathChars, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = kBrowseFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = picked.data();
  dialog.nMaxFile = kPickedPathChars;
  dialog.lpstrInitialDir = start.empty() ? nullptr : start_wide.c_str();
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = L"zpk";
  // The current folder stays where it was: a bare name in the file box is
  // looked for there first.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                 OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&dialog)) return;
  picked.resize(picked.find(L'\0'));
  SetWindowTextAnsi(Text(), Control(kFileBox),
                    FileBoxText(Text().Narrow(picked), env_.firmware_folders));
}

}  // namespace zentor
