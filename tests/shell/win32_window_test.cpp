// The Win32 window driven in-process, as a user's clicks and keys reach it:
// messages to its controls. Designed values, ranges, tab order, the values it
// starts with, a whole run against the in-process simulator carried out off
// the window's thread, FLASH disabled and a close held while a run waits on
// its link, the settings saved on closing, and the system's message boxes
// answered through a hook.

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "platform/run_lock.h"
#include "platform/windows_text.h"
#include "shell/command_line.h"
#include "shell/win32/main_dialog.h"
#include "shell/window_bar.h"
#include "shell/win32/win32_boxes.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "tests/shell/zpk_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gated_socket.h"
#include "tests/support/throwing_socket.h"
#include "update/run_lock.h"
#include "tests/support/test_files.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::Gate;
using testing::GatedSocket;
using testing::ThrowingSocket;
using testing::ReadText;
using testing::WriteText;

constexpr char kCaption[] = "Zentor {ver. 1.0.3.16}";
constexpr char kStars[] = "********************************************************";
constexpr DWORD kRunWaitMs = 20000;
// The message box's text control.
constexpr int kBoxTextId = 0xFFFF;
// Every control that changes what a run writes, and the buttons that start
// one or change the file.
constexpr ControlId kRunInputs[] = {kAddressBox,      kUsePortBox,       kPortEdit,
                                    kRackBox,         kRackButtons,  kPositionBox,
                                    kPositionButtons, kFlashButton,      kReadButton,
                                    kFileBox,     kBrowseButton,     kModulesButton};

bool AllEnabled(const MainDialog& dialog, bool enabled) {
  for (const ControlId id : kRunInputs) {
    if ((::IsWindowEnabled(dialog.Control(id)) != FALSE) != enabled) return false;
  }
  return true;
}

// The icon a message box shows, as the system's shared icon it loaded (the
// resource numbers of IDI_QUESTION and IDI_WARNING, which the headers give
// only as 8-bit names).
constexpr WORD kQuestionIcon = 32514;
constexpr WORD kWarningIcon = 32515;

enum class BoxIcon { kNone, kQuestion, kWarning, kOther };

BoxIcon IconOf(HWND box) {
  for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
    const auto icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
    if (icon == ::LoadIconW(nullptr, MAKEINTRESOURCEW(kWarningIcon))) return BoxIcon::kWarning;
    if (icon == ::LoadIconW(nullptr, MAKEINTRESOURCEW(kQuestionIcon))) return BoxIcon::kQuestion;
    return BoxIcon::kOther;
  }
  return BoxIcon::kNone;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string TextOf(HWND window) {
  wchar_t text[1024] = {};
  ::GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  return AnsiFromWide(text);
}

std::vector<std::string> ComboItems(HWND combo) {
  std::vector<std::string> items;
  const LRESULT count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[512] = {};
    ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    items.push_back(AnsiFromWide(text));
  }
  return items;
}

// Handles the thread's messages, with the dialog keys, until done() or the
// time is up; false on the time.
bool PumpUntil(HWND dialog, const std::function<bool()>& done, DWORD limit_ms = kRunWaitMs) {
  const ULONGLONG until = ::GetTickCount64() + limit_ms;
  while (!done()) {
    if (::GetTickCount64() > until) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (dialog != nullptr && ::IsWindow(dialog) && ::IsDialogMessageW(dialog, &message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

class RecordingBoxes final : public MessageBoxes {
 public:
  bool Show(const BoxRequest& request) override {
    on_window_thread = on_window_thread && ::GetCurrentThreadId() == thread;
    shown.push_back(request);
    return request.kind == BoxKind::kConfirmation ? confirm_answer : true;
  }
  DWORD thread = ::GetCurrentThreadId();
  std::vector<BoxRequest> shown;
  bool confirm_answer = true;
  bool on_window_thread = true;
};

// Answers the system's message boxes of this thread as they open, and keeps
// what each showed.
class BoxHook {
 public:
  struct Seen {
    std::string caption, text;
    bool topmost = false;
    HWND owner = nullptr;
    bool has_yes = false, has_ok = false;
    int focus_id = 0;    // the control that has the focus: Enter presses it
    int default_id = 0;  // the button drawn as the default
    BoxIcon icon = BoxIcon::kNone;
  };
  // An answer to a question: Enter pressed, not a button.
  static constexpr int kPressEnter = -1;
  explicit BoxHook(int confirm_answer) : confirm_answer_(confirm_answer) {
    current_ = this;
    hook_ = ::SetWindowsHookExW(WH_CBT, &BoxHook::Proc, nullptr, ::GetCurrentThreadId());
  }
  ~BoxHook() {
    ::UnhookWindowsHookEx(hook_);
    current_ = nullptr;
  }
  std::vector<Seen> seen;

 private:
  static LRESULT CALLBACK Proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE && current_ != nullptr) {
      const HWND box = reinterpret_cast<HWND>(wparam);
      wchar_t window_class[32] = {};
      ::GetClassNameW(box, window_class, static_cast<int>(std::size(window_class)));
      // Activated again by the answer itself: looked at once only.
      if (std::wstring(window_class) == L"#32770" && ::GetDlgItem(box, kBoxTextId) != nullptr &&
          box != current_->answered_box_) {
        // Looked at and answered once the box is up and runs its own loop.
        current_->box_ = box;
        ::SetTimer(nullptr, 0, kLookAfterMs, &BoxHook::Look);
      }
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }
  static void CALLBACK Look(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    if (current_ != nullptr && current_->box_ != nullptr) current_->Answer(current_->box_);
  }
  void Answer(HWND box) {
    box_ = nullptr;
    answered_box_ = box;
    Seen s;
    s.caption = TextOf(box);
    s.text = TextOf(::GetDlgItem(box, kBoxTextId));
    s.topmost = (::GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    s.owner = ::GetWindow(box, GW_OWNER);
    s.has_yes = ::GetDlgItem(box, IDYES) != nullptr;
    s.has_ok = ::GetDlgItem(box, IDOK) != nullptr;
    // The box as a user meets it: active, its focus where it put it.
    ::SetForegroundWindow(box);
    ::SetActiveWindow(box);
    const HWND focus = ::GetFocus();
    s.focus_id = focus != nullptr && ::GetParent(focus) == box ? ::GetDlgCtrlID(focus) : 0;
    for (const int button : {IDYES, IDNO, IDOK}) {
      const HWND item = ::GetDlgItem(box, button);
      if (item != nullptr && (::GetWindowLongW(item, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        s.default_id = button;
      }
    }
    s.icon = IconOf(box);
    if (s.has_yes && confirm_answer_ == kPressEnter) {
      // As a user's key reaches the box: to its focused control; where
      // another test program holds the activation (no window manager
      // decides), to the button the box drew as its default.
      const HWND target = s.focus_id != 0 ? focus : ::GetDlgItem(box, s.default_id);
      ::PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0);
      ::PostMessageW(target, WM_KEYUP, VK_RETURN, 0);
    } else {
      ::PostMessageW(box, WM_COMMAND, s.has_yes ? confirm_answer_ : IDOK, 0);
    }
    seen.push_back(s);
  }

  static constexpr UINT kLookAfterMs = 10;
  HWND box_ = nullptr;
  HWND answered_box_ = nullptr;
  static inline BoxHook* current_ = nullptr;
  HHOOK hook_ = nullptr;
  int confirm_answer_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine opens windows only with an X display.
    const HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                         nullptr, nullptr, nullptr);
    if (probe == nullptr) {
      const char* required = std::getenv("ZENTOR_REQUIRE_WINDOW");
      if (required != nullptr && std::string(required) == "1") {
        FAIL() << "no window can be made here (under Wine: no X display)";
      }
      GTEST_SKIP() << "no window can be made here (under Wine: no X display; run under xvfb-run)";
    }
    ::DestroyWindow(probe);
    // The program file carries the version resource: a copy of the program.
    fs::copy_file(ZENTOR_BINARY, ProgramPath());
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }
  std::string ProgramPath() const { return Path("zentor.exe"); }
  std::vector<std::string> LogLines() {
    log_.Flush();
    return Lines(ReadText(Path("zentor.log")));
  }
  std::unique_ptr<MainDialog> Make(std::vector<std::string> arguments = {},
                                   MessageBoxes* boxes = nullptr) {
    log_.Open(Path("zentor.log"));
    MainDialogEnv env;
    env.program_path = ProgramPath();
    env.settings_path = Path("zentor.ini");
    env.firmware_folders = {Path(""), Path("firmware")};
    env.arguments = {ProgramPath()};
    env.arguments.insert(env.arguments.end(), arguments.begin(), arguments.end());
    env.log = &log_;
    env.clock = &clock_;
    env.local_time = LocalDateTimeLine;
    env.text = &SystemWideText();
    env.boxes = system_boxes_ ? nullptr : boxes != nullptr ? boxes : &recorded_;
    env.locks = locks_;
    env.link_services.clock = &clock_;
    auto factory = sim::InProcessSocketFactory(simulator_, clock_);
    env.link_services.make_socket = [this, factory]() -> std::unique_ptr<DatagramSocket> {
      return std::make_unique<GatedSocket>(
          std::make_unique<ThrowingSocket>(factory(), throw_on_send_), gate_);
    };
    auto dialog = std::make_unique<MainDialog>(std::move(env));
    EXPECT_TRUE(dialog->Created());
    return dialog;
  }
  void WriteImageFile(const std::string& name, const std::vector<uint8_t>& image) {
    testing::WriteBytes(Path(name), testing::MakeZpk(image, "  TEST IO ", "V1.02"));
    // Once written, the module reports the file's firmware.
    module_.config().ident_after = "TEST IO V1.02";
  }
  // Clicks FLASH and handles messages until the run has ended; its exit code.
  static int FlashAndWait(MainDialog& dialog) { return ClickAndWait(dialog, kFlashButton); }
  // The same with Read module; the reading's exit code.
  static int ReadAndWait(MainDialog& dialog) { return ClickAndWait(dialog, kReadButton); }
  static int ClickAndWait(MainDialog& dialog, ControlId button) {
    int code = -1;
    bool finished = false;
    dialog.on_run_finished = [&](int exit_code) {
      code = exit_code;
      finished = true;
    };
    ::SendMessageW(dialog.Control(button), BM_CLICK, 0, 0);
    const bool ended = PumpUntil(dialog.Window(), [&] { return finished; });
    dialog.on_run_finished = nullptr;
    return ended ? code : -1;
  }
  static void CheckHeader(const std::vector<std::string>& lines, size_t at) {
    ASSERT_GT(lines.size(), at + 2);
    EXPECT_EQ(lines[at], kStars);
    EXPECT_EQ(lines[at + 1], kCaption);
    EXPECT_FALSE(lines[at + 2].empty());
  }

  testing::TempDir dir_{"win32_window"};
  FakeClock clock_{1000};
  sim::CpmSimulator simulator_{sim::CpmConfig{}, clock_};
  sim::SimModule& module_ = simulator_.AddModule({});
  Gate gate_;
  // The sockets' sends raise while set, as a failing platform layer might.
  bool throw_on_send_ = false;
  LogFile log_;
  RecordingBoxes recorded_;
  // Make's window shows the system's boxes (a BoxHook answers them).
  bool system_boxes_ = false;
  RunLocks* locks_ = nullptr;
};

// A control's place relative to its designed parent (the window's client
// area or its group box), in pixels at the window's density.
RECT PlaceOf(const MainDialog& dialog, ControlId id) {
  RECT rect;
  ::GetWindowRect(dialog.Control(id), &rect);
  if (id == kRackBox || id == kPositionBox) {
    RECT buttons;
    ::GetWindowRect(dialog.Control(id == kRackBox ? kRackButtons : kPositionButtons), &buttons);
    ::UnionRect(&rect, &rect, &buttons);
  }
  ::MapWindowPoints(nullptr, dialog.Window(), reinterpret_cast<POINT*>(&rect), 2);
  if (const ControlId parent = DesignedParentOf(id); parent != ControlId{}) {
    const RECT group = PlaceOf(dialog, parent);
    ::OffsetRect(&rect, -group.left, -group.top);
  }
  return rect;
}

// Two windows open at once: the second one a step (scaled to the density)
// right and down from the first; once it has closed its place is free again.
TEST_F(WindowTest, ASecondWindowOpensOffset) {
  testing::TempDir lock_dir("win32_places");
  FileRunLocks locks(lock_dir.File("locks"));
  locks_ = &locks;
  const auto corner = [](const MainDialog& dialog) {
    RECT frame;
    ::GetWindowRect(dialog.Window(), &frame);
    return std::pair{frame.left, frame.top};
  };
  auto first = Make();
  const LONG step = ::MulDiv(kWindowPlaceStepPx, static_cast<int>(first->Dpi()), kDesignedDpi);
  const auto [left, top] = corner(*first);
  {
    auto second = Make();
    EXPECT_EQ(corner(*second), std::pair(left + step, top + step));
  }
  auto third = Make();
  EXPECT_EQ(corner(*third), std::pair(left + step, top + step));
}

TEST_F(WindowTest, DesignedControlsAndValues) {
  auto dialog = Make();
  EXPECT_EQ(TextOf(dialog->Window()), kCaption);
  const int dpi = static_cast<int>(dialog->Dpi());
  const auto scale = [dpi](int v) { return ::MulDiv(v, dpi, kDesignedDpi); };
  RECT client;
  ::GetClientRect(dialog->Window(), &client);
  EXPECT_EQ(client.right, scale(kClientWidth));
  EXPECT_EQ(client.bottom, scale(kClientHeight));
  const LONG style = ::GetWindowLongW(dialog->Window(), GWL_STYLE);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

  for (const ControlId id :
       {kConnectGroup, kAddressLabel, kAddressBox, kUsePortBox, kPortEdit, kModuleGroup, kRackLabel,
        kPositionLabel, kRackBox, kPositionBox, kFlashButton, kProgressBar, kFileBox,
        kReadButton, kBrowseButton, kModulesButton}) {
    const DesignedBox box = DesignedBoxOf(id);
    const RECT place = PlaceOf(*dialog, id);
    EXPECT_EQ(place.left, scale(box.left)) << id;
    EXPECT_EQ(place.top, scale(box.top)) << id;
    EXPECT_EQ(place.right - place.left, scale(box.width)) << id;
    EXPECT_EQ(place.bottom - place.top, scale(box.height)) << id;
  }
  struct Caption {
    ControlId id;
    const char* text;
  };
  for (const Caption& c : {Caption{kConnectGroup, "Communication parameters - CPM"},
                           Caption{kModuleGroup, "Module parameters"},
                           Caption{kAddressLabel, "IP address"}, Caption{kRackLabel, "Rack"},
                           Caption{kPositionLabel, "Position"}, Caption{kUsePortBox, "Use port"},
                           Caption{kFlashButton, "FLASH"}, Caption{kReadButton, "Read module"},
                           Caption{kBrowseButton, "Browse..."},
                           Caption{kModulesButton, "Modules..."}}) {
    EXPECT_EQ(TextOf(dialog->Control(c.id)), c.text);
  }
  EXPECT_TRUE(::GetWindowLongW(dialog->Control(kRackLabel), GWL_STYLE) & SS_CENTERIMAGE);
  for (const auto& [id, low, high] :
       {std::tuple{kRackButtons, 0, 4}, std::tuple{kPositionButtons, 0, 16}}) {
    int minimum = -1, maximum = -1;
    ::SendMessageW(dialog->Control(id), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&minimum),
                   reinterpret_cast<LPARAM>(&maximum));
    EXPECT_EQ(minimum, low);
    EXPECT_EQ(maximum, high);
  }
  EXPECT_EQ(::SendMessageW(dialog->Control(kAddressBox), CB_GETMINVISIBLE, 0, 0), 10);
  for (const ControlId combo : {kAddressBox, kFileBox}) {
    EXPECT_EQ(::GetWindowLongW(dialog->Control(combo), GWL_STYLE) & 3, CBS_DROPDOWN);
  }
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(dialog->Control(kFlashButton), WM_GETFONT, 0, 0)),
               sizeof font, &font);
  EXPECT_EQ(std::wstring(font.lfFaceName), L"Tahoma");
  EXPECT_EQ(font.lfHeight, -::MulDiv(8, dpi, 72));

  // Without a settings file: the designed address, rack and position 0 (the
  // designed position 2 is replaced), port 61682 unchecked, empty file box.
  EXPECT_EQ(TextOf(dialog->Control(kAddressBox)), kFactoryDefaultIp);
  EXPECT_TRUE(ComboItems(dialog->Control(kAddressBox)).empty());
  EXPECT_EQ(TextOf(dialog->Control(kRackBox)), "0");
  EXPECT_EQ(TextOf(dialog->Control(kPositionBox)), "0");
  EXPECT_EQ(TextOf(dialog->Control(kPortEdit)), "61682");
  EXPECT_EQ(::SendMessageW(dialog->Control(kUsePortBox), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(TextOf(dialog->Control(kFileBox)), "");
  // The empty file box says what goes into it.
  wchar_t cue[128] = {};
  COMBOBOXINFO file_box{};
  file_box.cbSize = sizeof file_box;
  ASSERT_TRUE(::GetComboBoxInfo(dialog->Control(kFileBox), &file_box));
  if (!::SendMessageW(dialog->Control(kFileBox), CB_GETCUEBANNER,
                      reinterpret_cast<WPARAM>(cue), std::size(cue))) {
    ::SendMessageW(file_box.hwndItem, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue),
                   std::size(cue));
  }
  EXPECT_EQ(AnsiFromWide(cue), kFilePlaceholder);
  EXPECT_TRUE(recorded_.shown.empty());
}

TEST_F(WindowTest, MovedToADenserMonitorItScalesItsLayoutAndFont) {
  auto dialog = Make();
  constexpr UINT kDenser = 144;
  RECT suggested{10, 20, 10 + 700, 20 + 400};
  ::SendMessageW(dialog->Window(), WM_DPICHANGED, MAKEWPARAM(kDenser, kDenser),
                 reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(dialog->Dpi(), kDenser);
  const auto scale = [](int v) { return ::MulDiv(v, kDenser, kDesignedDpi); };
  RECT client;
  ::GetClientRect(dialog->Window(), &client);
  EXPECT_EQ(client.right, scale(kClientWidth));
  EXPECT_EQ(client.bottom, scale(kClientHeight));
  RECT frame;
  ::GetWindowRect(dialog->Window(), &frame);
  EXPECT_EQ(frame.left, suggested.left);
  EXPECT_EQ(frame.top, suggested.top);
  for (const ControlId id : {kFlashButton, kPositionBox, kPortEdit}) {
    const DesignedBox box = DesignedBoxOf(id);
    const RECT place = PlaceOf(*dialog, id);
    EXPECT_EQ(place.left, scale(box.left)) << id;
    EXPECT_EQ(place.top, scale(box.top)) << id;
    EXPECT_EQ(place.right - place.left, scale(box.width)) << id;
  }
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(dialog->Control(kFlashButton), WM_GETFONT, 0, 0)),
               sizeof font, &font);
  EXPECT_EQ(font.lfHeight, -::MulDiv(8, kDenser, 72));
}

TEST_F(WindowTest, TabOrderPutsTheFileBoxLast) {
  auto dialog = Make();
  dialog->Show();
  std::vector<int> order;
  HWND at = dialog->Control(kAddressBox);
  for (int guard = 0; guard < 20; ++guard) {
    // The combo box's edit field is a child of the combo box.
    HWND control = at;
    while (::GetParent(control) != dialog->Window()) control = ::GetParent(control);
    const int id = ::GetDlgCtrlID(control);
    if (!order.empty() && id == order.front()) break;
    order.push_back(id);
    at = ::GetNextDlgTabItem(dialog->Window(), control, FALSE);
  }
  EXPECT_EQ(order, (std::vector<int>{kAddressBox, kUsePortBox, kPortEdit, kRackBox, kPositionBox,
                                     kFlashButton, kReadButton, kModulesButton, kFileBox,
                                     kBrowseButton}));
  EXPECT_FALSE(::GetWindowLongW(dialog->Control(kProgressBar), GWL_STYLE) & WS_TABSTOP);
}

TEST_F(WindowTest, FirmwareListAndTheLastFile) {
  fs::create_directory(dir_.path() / "firmware");
  for (const char* name : {"a.zpk", "notes.txt", "firmware/c.zpk", "firmware/a.zpk"}) {
    WriteText(Path(name), "x");
  }
  WriteText(Path("zentor.ini"), "[SETUP]\r\nLastFile=elsewhere\\last.zpk\r\n");
  auto dialog = Make();
  EXPECT_EQ(ComboItems(dialog->Control(kFileBox)).size(), 3u);
  EXPECT_EQ(ComboItems(dialog->Control(kFileBox)).front(), "a.zpk");
  EXPECT_EQ(TextOf(dialog->Control(kFileBox)), "elsewhere\\last.zpk");
}

struct RangeCase {
  const char* name;
  const char* ini;
  std::vector<std::string> arguments;
  const char* rack;
  const char* position;
};

class WindowRanges : public WindowTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(WindowRanges, HoldTheNearestBound) {
  if (*GetParam().ini != '\0') WriteText(Path("zentor.ini"), GetParam().ini);
  auto dialog = Make(GetParam().arguments);
  EXPECT_EQ(TextOf(dialog->Control(kRackBox)), GetParam().rack);
  EXPECT_EQ(TextOf(dialog->Control(kPositionBox)), GetParam().position);
  // Typing a value out of range ends at the nearest bound when the edit
  // loses the focus, and a run or the settings read it so at once.
  ::SetWindowTextW(dialog->Control(kRackBox), L"99");
  EXPECT_EQ(dialog->ControlValues().rack, 4);
  ::SendMessageW(dialog->Window(), WM_COMMAND, MAKEWPARAM(kRackBox, EN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(dialog->Control(kRackBox)));
  EXPECT_EQ(TextOf(dialog->Control(kRackBox)), "4");
  // The arrows step from the bound a typed value beyond it stands for, not
  // from the value the buttons held before the typing.
  ::SetWindowTextW(dialog->Control(kPositionBox), L"40");
  ::SendMessageW(dialog->Control(kPositionBox), WM_KEYDOWN, VK_DOWN, 0);
  ::SendMessageW(dialog->Control(kPositionBox), WM_KEYUP, VK_DOWN, 0);
  EXPECT_EQ(TextOf(dialog->Control(kPositionBox)), "15");
  ::SendMessageW(dialog->Control(kPositionBox), WM_KEYDOWN, VK_UP, 0);
  ::SendMessageW(dialog->Control(kPositionBox), WM_KEYUP, VK_UP, 0);
  ::SendMessageW(dialog->Control(kPositionBox), WM_KEYDOWN, VK_UP, 0);
  ::SendMessageW(dialog->Control(kPositionBox), WM_KEYUP, VK_UP, 0);
  EXPECT_EQ(TextOf(dialog->Control(kPositionBox)), "16");
  EXPECT_EQ(dialog->ControlValues().position, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WindowRanges,
    ::testing::Values(
        RangeCase{"FileAboveRange", "[SETUP]\nLastRACK=7\nLastPOS=40\n", {}, "4", "16"},
        RangeCase{"CommandLineAboveRange", "", {"/RACK", "9", "/POS", "17"}, "4", "16"},
        RangeCase{"Negative", "", {"/RACK", "-5", "/POS", "-1"}, "0", "0"},
        RangeCase{"Letters", "[SETUP]\nLastRACK=3\nLastPOS=5\n", {"/RACK", "x", "/POS", "a"},
                  "0", "0"},
        RangeCase{"CommandLineOverTheFile", "[SETUP]\r\nLastRACK=3\r\nLastPOS=5\r\n",
                  {"/POS", "7"}, "3", "7"}),
    [](const ::testing::TestParamInfo<RangeCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(WindowTest, CommandLineFillsTheWindowAndHelpBoxesShow) {
  WriteText(Path("zentor.ini"), "[SETUP]\nLastIP=127.0.0.5\nLastFile=old.zpk\n[LastIP]\n0=127.0.0.5\n");
  // /AUTOMAT before the fourth counted switch: the window starts interactively.
  auto dialog = Make({"/zpk", "New.zpk", "/IP", "127.0.0.9", "/PORT", "4000", "/RACK", "2",
                      "/AUTOMAT", "/POS", "3", "/?", "help", "/HELP"});
  EXPECT_EQ(TextOf(dialog->Control(kFileBox)), "New.zpk");
  EXPECT_EQ(TextOf(dialog->Control(kAddressBox)), "127.0.0.9");
  EXPECT_EQ(ComboItems(dialog->Control(kAddressBox)), std::vector<std::string>{"127.0.0.5"});
  EXPECT_EQ(TextOf(dialog->Control(kPortEdit)), "4000");
  EXPECT_EQ(::SendMessageW(dialog->Control(kUsePortBox), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(TextOf(dialog->Control(kRackBox)), "2");
  EXPECT_EQ(TextOf(dialog->Control(kPositionBox)), "3");
  ASSERT_EQ(recorded_.shown.size(), 2u);
  for (const BoxRequest& box : recorded_.shown) {
    EXPECT_EQ(box.kind, BoxKind::kHelp);
    EXPECT_EQ(box.text, HelpText());
    EXPECT_EQ(box.caption, kCaption);
  }
}

TEST_F(WindowTest, RunWithAMissingFile) {
  auto dialog = Make();
  dialog->Show();
  ::SetWindowTextW(dialog->Control(kFileBox), L"missing.zpk");
  EXPECT_EQ(FlashAndWait(*dialog), 1);
  EXPECT_EQ(dialog->LastExitCode(), 1);
  ASSERT_EQ(recorded_.shown.size(), 1u);
  EXPECT_EQ(recorded_.shown[0].kind, BoxKind::kError);
  // The designed text, and below it why.
  EXPECT_EQ(recorded_.shown[0].text, "File not exists.\n\nfirmware file not found: missing.zpk");
  EXPECT_EQ(recorded_.shown[0].caption, kCaption);
  EXPECT_TRUE(recorded_.on_window_thread);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 7u);  // the designed four, the reason, the target, the duration
  CheckHeader(lines, 0);
  EXPECT_EQ(lines[3], "File not exists.");
  EXPECT_EQ(lines[4], "reason : firmware file not found: missing.zpk");
  EXPECT_TRUE(::IsWindowEnabled(dialog->Control(kFlashButton)));
}

TEST_F(WindowTest, SuccessfulRunsWriteTheModuleAndGrowTheHistoryOnce) {
  const auto image = testing::PatternImage(450, 7);
  WriteImageFile("fw.zpk", image);
  WriteText(Path("zentor.ini"), "[LastIP]\n0=127.0.0.7\n");
  auto dialog = Make({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
  dialog->Show();
  EXPECT_EQ(FlashAndWait(*dialog), 0);

  const auto memory = module_.memory();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
  EXPECT_TRUE(module_.closing_write_received());
  EXPECT_EQ(ComboItems(dialog->Control(kAddressBox)),
            (std::vector<std::string>{"127.0.0.7", "127.0.0.1"}));
  EXPECT_EQ(TextOf(dialog->Control(kAddressBox)), "127.0.0.1");
  // The bar stays, full, with the run's result as its text.
  const HWND bar = dialog->Control(kProgressBar);
  EXPECT_TRUE(::IsWindowVisible(bar));
  EXPECT_EQ(TextOf(bar), "Firmware write successful");
  EXPECT_EQ(dialog->LastResultText(), "Firmware write successful");
  EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 3);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 3);

  ASSERT_EQ(recorded_.shown.size(), 2u);
  EXPECT_EQ(recorded_.shown[0].kind, BoxKind::kConfirmation);
  EXPECT_NE(recorded_.shown[0].text.find("TEST IO V1.02"), std::string::npos);
  EXPECT_EQ(recorded_.shown[1].kind, BoxKind::kInformation);
  // The success names the target and what the module reports now.
  EXPECT_EQ(recorded_.shown[1].text,
            "Firmware write successful\n\nTarget : 127.0.0.1:61682 rack 0 pos 0\n"
            "Module : TEST IO V1.02");
  EXPECT_TRUE(recorded_.on_window_thread);

  const auto lines = LogLines();
  // the designed seven, the module's word, target, sha256, duration
  ASSERT_EQ(lines.size(), 11u);
  CheckHeader(lines, 0);
  EXPECT_EQ(lines[3], Path("fw.zpk"));
  EXPECT_EQ(lines[4], "module : ZSIM-IO16 V1.00 ");
  EXPECT_EQ(lines[5], "file   : TEST IO V1.02");
  EXPECT_EQ(lines[6], "now    : TEST IO V1.02");
  EXPECT_EQ(lines[7], "result : Firmware write successful");
  EXPECT_EQ(lines[8], "target : 127.0.0.1:61682 rack 0 pos 0");

  EXPECT_EQ(FlashAndWait(*dialog), 0);
  EXPECT_EQ(ComboItems(dialog->Control(kAddressBox)).size(), 2u);
  CheckHeader(LogLines(), 11);
}

TEST_F(WindowTest, NotReachableLeavesTheHistoryAndWaitsOnTheRunsClock) {
  sim::FaultRule silent;
  silent.kind = sim::FaultKind::kDropRequest;
  simulator_.SetFaults({silent});
  WriteImageFile("fw.zpk", testing::PatternImage(300, 7));
  auto dialog = Make({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
  dialog->Show();
  EXPECT_EQ(FlashAndWait(*dialog), 3);
  EXPECT_TRUE(ComboItems(dialog->Control(kAddressBox)).empty());
  ASSERT_EQ(recorded_.shown.size(), 1u);
  EXPECT_EQ(
      recorded_.shown[0].text,
      "PLC not connected. Check IP adress.\n\nnothing answers at 127.0.0.1:61682 (no valid "
      "answer came in time): check the address, the port and that the CPM is on");
  EXPECT_GE(clock_.TotalSlept(), std::chrono::milliseconds(20));
  // The bar: the whole failure as its text and tool tip; drawn, too long
  // for the bar, as the failure's kind; filled, in the error colour (the
  // error state, which systems with their own bar styles draw, Wine does not
  // keep).
  const HWND bar = dialog->Control(kProgressBar);
  EXPECT_EQ(TextOf(bar), dialog->LastResultText());
  EXPECT_EQ(dialog->BarToolTip(), dialog->LastResultText());
  EXPECT_EQ(dialog->BarShownText(), "Firmware write failed: CPM not reachable");
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  const COLORREF red = RGB(kFailedBarColour.red, kFailedBarColour.green, kFailedBarColour.blue);
  EXPECT_EQ(static_cast<COLORREF>(::SendMessageW(bar, PBM_GETBARCOLOR, 0, 0)), red);
  // What the screen shows at the bar's left end, away from its text.
  const auto drawn = [bar] {
    ::RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT client;
    ::GetClientRect(bar, &client);
    const HDC dc = ::GetDC(bar);
    const COLORREF colour = ::GetPixel(dc, 4, client.bottom / 2);
    ::ReleaseDC(bar, dc);
    return colour;
  };
  EXPECT_EQ(drawn(), red);
  // A run that succeeds brings the normal state and colour back.
  simulator_.SetFaults({});
  EXPECT_EQ(FlashAndWait(*dialog), 0);
  EXPECT_EQ(dialog->BarShownText(), "Firmware write successful");
  EXPECT_EQ(dialog->BarToolTip(), "Firmware write successful");
  EXPECT_EQ(static_cast<COLORREF>(::SendMessageW(bar, PBM_GETBARCOLOR, 0, 0)), CLR_DEFAULT);
  EXPECT_NE(drawn(), red);
}

// While a run waits inside an exchange (held as a silent CPM would hold it)
// the window goes on: every input is disabled and FLASH starts nothing, the
// bar says what the run does, a close waits for the run's end (the bar says
// so) and then happens, with the settings saved.
TEST_F(WindowTest, FlashDisabledAndCloseHeldWhileARunWaits) {
  const auto image = testing::PatternImage(650, 9);
  WriteImageFile("fw.zpk", image);
  auto dialog = Make({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
  dialog->Show();
  int finished = 0;
  int code = -1;
  bool enabled_after = false;
  std::string bar_after;
  const HWND bar = dialog->Control(kProgressBar);
  dialog->on_run_finished = [&](int exit_code) {
    ++finished;
    code = exit_code;
    enabled_after = AllEnabled(*dialog, true);
    bar_after = TextOf(bar);
  };
  EXPECT_TRUE(AllEnabled(*dialog, true));

  gate_.Close();
  ::SendMessageW(dialog->Control(kFlashButton), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return gate_.Waiting() == 1; }));
  EXPECT_TRUE(dialog->RunInProgress());
  EXPECT_TRUE(AllEnabled(*dialog, false));
  // The phase and the share, from the run's own view of its progress.
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return !TextOf(bar).empty(); }));
  EXPECT_EQ(TextOf(bar).rfind("connecting to 127.0.0.1:61682", 0), 0u) << TextOf(bar);
  EXPECT_NE(TextOf(bar).find(" %"), std::string::npos) << TextOf(bar);
  // Neither the read button nor the browse button starts anything.
  ::SendMessageW(dialog->Control(kReadButton), BM_CLICK, 0, 0);
  dialog->OnReadModuleButton();
  dialog->OnBrowseButton();
  // The window still handles its messages: it moves, a timer fires.
  RECT before;
  ::GetWindowRect(dialog->Window(), &before);
  ::SetWindowPos(dialog->Window(), nullptr, before.left + 20, before.top + 10, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
  RECT moved;
  ::GetWindowRect(dialog->Window(), &moved);
  EXPECT_EQ(moved.left, before.left + 20);
  EXPECT_EQ(moved.top, before.top + 10);
  bool fired = false;
  static bool* fired_flag = nullptr;
  fired_flag = &fired;
  ::SetTimer(dialog->Window(), 1, 5, [](HWND, UINT, UINT_PTR, DWORD) { *fired_flag = true; });
  EXPECT_TRUE(PumpUntil(dialog->Window(), [&] { return fired; }));
  ::KillTimer(dialog->Window(), 1);

  // Neither a click nor a call starts a second run; the close is held.
  ::SendMessageW(dialog->Control(kFlashButton), BM_CLICK, 0, 0);
  dialog->OnFlashButton();
  ::SendMessageW(dialog->Window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(dialog->Window()));
  EXPECT_EQ(gate_.Waiting(), 1);
  EXPECT_TRUE(simulator_.requests().empty());
  EXPECT_EQ(TextOf(bar).rfind(std::string(kClosePendingText) + ": connecting to", 0), 0u)
      << TextOf(bar);

  gate_.Open();
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return finished == 1; }));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(enabled_after);
  EXPECT_EQ(bar_after, "Firmware write successful");
  EXPECT_TRUE(std::equal(image.begin(), image.end(), module_.memory().begin()));
  EXPECT_EQ(module_.closing_writes(), 1u);
  // The close asked for during the run happens once it has ended, with the save.
  EXPECT_TRUE(PumpUntil(nullptr, [&] { return !dialog->Created(); }));
  EXPECT_NE(ReadText(Path("zentor.ini")).find("0=127.0.0.1"), std::string::npos);
}

TEST_F(WindowTest, SettingsSavedOnCloseAndAFailedSaveStillCloses) {
  WriteText(Path("zentor.ini"), "[Mine]\r\nKeep=1\r\n[LastIP]\r\n0=127.0.0.3\r\n");
  {
    auto dialog = Make();
    dialog->SetSpinValue(kRackBox, 3);
    dialog->SetSpinValue(kPositionBox, 9);
    ::SendMessageW(dialog->Control(kUsePortBox), BM_SETCHECK, BST_CHECKED, 0);
    ::SetWindowTextW(dialog->Control(kPortEdit), L"port?");
    ::SetWindowTextW(dialog->Control(kFileBox), L"x.zpk");
    ::SetWindowTextW(dialog->Control(kAddressBox), L"127.0.0.4");
    dialog->Show();
    // Escape does not end the program behind the closing handler's back.
    ::SendMessageW(dialog->Window(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(::IsWindowVisible(dialog->Window()));
    ::SendMessageW(dialog->Window(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(dialog->Created());
  }
  const auto lines = Lines(ReadText(Path("zentor.ini")));
  for (const char* line : {"[Mine]", "Keep=1", "[LastIP]", "0=127.0.0.3", "LastRACK=3",
                           "LastPOS=9", "LastPort=port?", "UsePort=1", "LastFile=x.zpk",
                           "LastIP=127.0.0.4"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }

  fs::remove(Path("zentor.ini"));
  fs::create_directory(Path("zentor.ini"));
  auto dialog = Make();
  ::SendMessageW(dialog->Window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(dialog->Created());
  ASSERT_EQ(recorded_.shown.size(), 1u);
  EXPECT_EQ(recorded_.shown[0].kind, BoxKind::kError);
  EXPECT_NE(recorded_.shown[0].text.find("zentor.ini"), std::string::npos);
}

// The system's own boxes: on top, owned by the window, titled with its
// caption; the confirmation answered through the hook, on the window's
// thread while the run waits for it.
struct HookCase {
  const char* name;
  int answer;
  int exit_code;
  size_t boxes;
  const char* file_name;  // the file's identification: name and version
  const char* file_ident;
  BoxIcon icon;  // a first word other than the module's ("ZSIM-IO16") warns
};

class WindowBoxes : public WindowTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(WindowBoxes, ConfirmationAnsweredThroughTheHook) {
  const auto image = testing::PatternImage(300, 3);
  testing::WriteBytes(Path("fw.zpk"), testing::MakeZpk(image, GetParam().file_name, "V1.02"));
  module_.config().ident_after = GetParam().file_ident;
  // No boxes given: the window's own.
  log_.Open(Path("zentor.log"));
  MainDialogEnv env;
  env.program_path = ProgramPath();
  env.settings_path = Path("zentor.ini");
  env.firmware_folders = {Path(""), Path("firmware")};
  env.arguments = {ProgramPath(), "/ZPK", "fw.zpk", "/IP", "127.0.0.1"};
  env.log = &log_;
  env.clock = &clock_;
  env.local_time = LocalDateTimeLine;
  env.text = &SystemWideText();
  env.link_services.clock = &clock_;
  env.link_services.make_socket = sim::InProcessSocketFactory(simulator_, clock_);
  MainDialog real(std::move(env));
  ASSERT_TRUE(real.Created());
  real.Show();
  BoxHook hook(GetParam().answer);
  EXPECT_EQ(FlashAndWait(real), GetParam().exit_code);
  ASSERT_EQ(hook.seen.size(), GetParam().boxes);
  const BoxHook::Seen& question = hook.seen[0];
  EXPECT_NE(question.text.find("Flash new version?"), std::string::npos) << question.text;
  EXPECT_NE(question.text.find(GetParam().file_ident), std::string::npos) << question.text;
  // What is written where, before the question; Enter answers No.
  EXPECT_NE(question.text.find("Target : 127.0.0.1:61682 rack 0 pos 0\nFile   : fw.zpk\n"),
            std::string::npos)
      << question.text;
  EXPECT_EQ(question.default_id, IDNO);
  if (question.focus_id != 0) {
    EXPECT_EQ(question.focus_id, IDNO);
  }
  EXPECT_EQ(question.icon, GetParam().icon);
  EXPECT_EQ(question.text.find("Warning:") != std::string::npos,
            GetParam().icon == BoxIcon::kWarning);
  for (const BoxHook::Seen& seen : hook.seen) {
    EXPECT_EQ(seen.caption, kCaption);
    EXPECT_TRUE(seen.topmost);
    EXPECT_EQ(seen.owner, real.Window());
  }
  EXPECT_TRUE(question.has_yes);
  EXPECT_TRUE(hook.seen[1].has_ok && !hook.seen[1].has_yes);
  // Only Yes writes; Enter and any other ending answer No.
  if (GetParam().answer == IDYES) {
    EXPECT_EQ(hook.seen[1].text.rfind("Firmware write successful\n\nTarget : ", 0), 0u)
        << hook.seen[1].text;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), module_.memory().begin()));
  } else {
    EXPECT_EQ(hook.seen[1].text,
              "Firmware write failed\n\nflash of module 0:0 declined at the confirmation");
    EXPECT_FALSE(module_.closing_write_received());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, WindowBoxes,
                         ::testing::Values(HookCase{"YesToAFileForAnotherKind", IDYES, 0, 2,
                                                    "  TEST IO ", "TEST IO V1.02",
                                                    BoxIcon::kWarning},
                                           HookCase{"EnterToAFileForThisKind",
                                                    BoxHook::kPressEnter, 4, 2,
                                                    "ZSIM-IO16", "ZSIM-IO16 V1.02",
                                                    BoxIcon::kQuestion},
                                           // How Enter ends a box that lost its focus.
                                           HookCase{"OkIsNoYes", IDOK, 4, 2, "ZSIM-IO16",
                                                    "ZSIM-IO16 V1.02", BoxIcon::kQuestion}),
                         [](const ::testing::TestParamInfo<HookCase>& param_info) {
      return std::string(param_info.param.name);
    });


// Read module through the system's box, owned by the window: what the CPM
// and the module say, and nothing written, neither to the module nor to the
// log; the bar keeps the result.
TEST_F(WindowTest, ReadModuleShowsTheIdentificationAndWritesNothing) {
  system_boxes_ = true;
  auto dialog = Make({"/IP", "127.0.0.1"});
  dialog->Show();
  BoxHook hook(IDNO);
  int code = -1;
  bool finished = false;
  dialog->on_run_finished = [&](int exit_code) {
    code = exit_code;
    finished = true;
  };
  ::SendMessageW(dialog->Control(kReadButton), BM_CLICK, 0, 0);
  EXPECT_TRUE(AllEnabled(*dialog, false));
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return finished; }));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(hook.seen.size(), 1u);
  const BoxHook::Seen& box = hook.seen[0];
  EXPECT_EQ(box.owner, dialog->Window());
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_TRUE(box.has_ok && !box.has_yes);
  EXPECT_NE(box.text.find("CPM 127.0.0.1:61682: "), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("Module 0:0: ZSIM-IO16 V1.00"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("Nothing was written."), std::string::npos) << box.text;
  EXPECT_EQ(module_.blocks_written(), 0u);
  EXPECT_EQ(module_.closing_writes(), 0u);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(TextOf(dialog->Control(kProgressBar)), "Module 0:0: ZSIM-IO16 V1.00");
  EXPECT_EQ(::SendMessageW(dialog->Control(kProgressBar), PBM_GETPOS, 0, 0), 100);
  EXPECT_TRUE(AllEnabled(*dialog, true));
  // A reading is no FLASH run: the last run's result stays as it was.
  EXPECT_EQ(dialog->LastResultText(), "");
}

std::string CellText(HWND table, int row, int column) {
  wchar_t text[256] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = static_cast<int>(std::size(text));
  ::SendMessageW(table, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return AnsiFromWide(text);
}

std::vector<std::string> RowTexts(HWND table, int row) {
  std::vector<std::string> texts;
  for (int column = 0; column < 6; ++column) texts.push_back(CellText(table, row, column));
  return texts;
}

int RowCount(HWND table) { return static_cast<int>(::SendMessageW(table, LVM_GETITEMCOUNT, 0, 0)); }

// A row selected as the arrow keys or a click select it.
void SelectRow(HWND table, int row) {
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(table, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

// Modules...: the list fills as the scan reads the slots, a row picked
// while it fills sets Rack, Position and the file of the module's family,
// Stop ends the scan at the next slot; nothing is written or logged.
TEST_F(WindowTest, ModulesListTheCpmAndAPickSetsTheTarget) {
  sim::SimModuleConfig analog;
  analog.rack = 1;
  analog.position = 2;
  analog.ident_text = "ZSIM-AI8 V2.00";
  simulator_.AddModule(analog);
  const auto image = testing::PatternImage(300, 9);
  fs::create_directory(dir_.path() / "firmware");
  testing::WriteBytes(Path("firmware/io16.zpk"), testing::MakeZpk(image, "ZSIM-IO16", "V1.02"));
  testing::WriteBytes(Path("ai8.zpk"), testing::MakeZpk(image, "ZSIM-AI8", "V2.00"));
  auto dialog = Make({"/IP", "127.0.0.1", "/ZPK", "other.zpk"});
  dialog->Show();

  // The first message to slot 1:3 holds the scan there.
  simulator_.on_request = [this](const sim::ReceivedRequest& request) {
    if (request.slot == 19) gate_.Close();
  };
  int code = -1;
  int ends = 0;
  dialog->on_run_finished = [&](int exit_code) {
    code = exit_code;
    ++ends;
  };
  ::SendMessageW(dialog->Control(kModulesButton), BM_CLICK, 0, 0);
  ModuleListWindow* list = dialog->ModulesWindow();
  ASSERT_NE(list, nullptr);
  const HWND table = list->Control(kModuleTable);
  EXPECT_TRUE(::IsWindowVisible(list->Window()));
  EXPECT_EQ(::GetWindow(list->Window(), GW_OWNER), dialog->Window());
  EXPECT_TRUE(::GetWindowLongW(table, GWL_STYLE) & LVS_REPORT);
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return gate_.Waiting() == 1 && RowCount(table) == 19; }));
  EXPECT_TRUE(AllEnabled(*dialog, false));
  EXPECT_TRUE(::IsWindowEnabled(list->Control(kModuleStopButton)));
  EXPECT_TRUE(::IsWindowEnabled(table));
  EXPECT_EQ(TextOf(list->Control(kModuleStatus)),
            "Reading the slots of 127.0.0.1:61682: 19 of 81 slots read, 2 modules");
  EXPECT_EQ(RowTexts(table, 18), (std::vector<std::string>{"1:2", "ZSIM-AI8 V2.00", "ZSIM-AI8",
                                                           "2.00", "ai8.zpk", "the same"}));
  EXPECT_EQ(RowTexts(table, 1), (std::vector<std::string>{"0:1", "(empty)", "", "", "", ""}));
  SelectRow(table, 18);
  EXPECT_EQ(TextOf(dialog->Control(kRackBox)), "1");
  EXPECT_EQ(TextOf(dialog->Control(kPositionBox)), "2");
  EXPECT_EQ(TextOf(dialog->Control(kFileBox)), "ai8.zpk");

  ::SendMessageW(list->Control(kModuleStopButton), BM_CLICK, 0, 0);
  simulator_.on_request = nullptr;
  gate_.Open();
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return ends == 1; }));
  EXPECT_EQ(code, 130);
  EXPECT_EQ(RowCount(table), 20);
  EXPECT_EQ(TextOf(list->Control(kModuleStatus)), "Stopped: 20 of 81 slots read, 2 modules");
  EXPECT_FALSE(::IsWindowEnabled(list->Control(kModuleStopButton)));
  EXPECT_TRUE(AllEnabled(*dialog, true));

  // Again, to its end: every slot, the last one as 4:16.
  ::SendMessageW(dialog->Control(kModulesButton), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return ends == 2; }));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(RowCount(table), 81);
  EXPECT_EQ(CellText(table, 80, 0), "4:16");
  EXPECT_EQ(TextOf(dialog->Control(kProgressBar)), "Modules of 127.0.0.1:61682: 2 in 81 slots");
  EXPECT_EQ(RowTexts(table, 0), (std::vector<std::string>{"0:0", "ZSIM-IO16 V1.00", "ZSIM-IO16",
                                                          "1.00", "io16.zpk", "older"}));
  SelectRow(table, 0);
  EXPECT_EQ(TextOf(dialog->Control(kRackBox)), "0");
  EXPECT_EQ(TextOf(dialog->Control(kPositionBox)), "0");
  EXPECT_EQ(TextOf(dialog->Control(kFileBox)), "io16.zpk");
  EXPECT_EQ(module_.blocks_written(), 0u);
  EXPECT_TRUE(simulator_.control_words().empty());
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(dialog->LastExitCode(), 0);

  // Closing the list while the scan opens the link stops it before its
  // first slot.
  gate_.Close();
  ::SendMessageW(dialog->Control(kModulesButton), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return gate_.Waiting() == 2; }));
  ::SendMessageW(list->Window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(list->Window()));
  gate_.Open();
  ASSERT_TRUE(PumpUntil(dialog->Window(), [&] { return ends == 3; }));
  EXPECT_EQ(code, 130);
  EXPECT_EQ(RowCount(table), 0);
  dialog->on_run_finished = nullptr;
}

// The program's exit code is the last FLASH run's: a Read module after it,
// whatever its own end, leaves it (it used to become the reading's). An
// error raised during a reading shows the reading's own failure in the bar.
TEST_F(WindowTest, ReadModuleLeavesTheProgramsExitCode) {
  auto dialog = Make({"/ZPK", "missing.zpk", "/IP", "127.0.0.1"});
  dialog->Show();
  EXPECT_EQ(FlashAndWait(*dialog), 1);
  const std::string flash_result = dialog->LastResultText();
  const HWND bar = dialog->Control(kProgressBar);
  struct Read {
    bool raises;
    int exit_code;
    const char* bar_text;
  };
  for (const Read& read :
       {Read{false, 0, "Module 0:0: ZSIM-IO16 V1.00"},
        Read{true, 6, "Module identification not read.: stopped by an error: send failed"}}) {
    throw_on_send_ = read.raises;
    EXPECT_EQ(ReadAndWait(*dialog), read.exit_code);
    EXPECT_EQ(TextOf(bar), read.bar_text);
    EXPECT_EQ(dialog->LastExitCode(), 1);
    EXPECT_EQ(dialog->LastResultText(), flash_result);
    EXPECT_TRUE(AllEnabled(*dialog, true));
  }
  throw_on_send_ = false;
  ::SendMessageW(dialog->Window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(dialog->Created());
}

// A module whose lock another run holds is neither written nor read, and
// nothing goes to its CPM.
TEST_F(WindowTest, AModuleAnotherRunHoldsIsLeftAlone) {
  testing::TempDir lock_dir("win32_locks");
  FileRunLocks locks(lock_dir.File("locks"));
  RunLockResult held =
      locks.TryAcquire(RunLockName("E", CpmAddressEntry::Read("127.0.0.1", 0), "0", 0, 0));
  ASSERT_EQ(held.outcome, RunLockOutcome::kHeld) << held.detail;
  locks_ = &locks;
  WriteImageFile("fw.zpk", testing::PatternImage(300, 5));
  auto dialog = Make({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
  dialog->Show();
  EXPECT_EQ(FlashAndWait(*dialog), 4);
  EXPECT_EQ(ReadAndWait(*dialog), 4);
  ASSERT_EQ(recorded_.shown.size(), 2u);
  EXPECT_EQ(recorded_.shown[0].text, "Firmware write failed\n\nanother run is writing this module");
  EXPECT_EQ(recorded_.shown[1].text,
            "Module identification not read.\n\nanother run is writing this module");
  EXPECT_TRUE(simulator_.requests().empty());
  EXPECT_EQ(TextOf(dialog->Control(kProgressBar)),
            "Module identification not read.: another run is writing this module");
  // Released, the module is written.
  held.hold.reset();
  EXPECT_EQ(FlashAndWait(*dialog), 0);
}

// Without a lock folder that can serve (a file in its place), the window
// writes nothing and says why; Read module writes nothing anyway and goes on.
TEST_F(WindowTest, NoLockNoWriteButTheModuleIsRead) {
  testing::TempDir lock_dir("win32_locks");
  const std::string folder = lock_dir.File("locks");
  std::ofstream(folder) << "not a folder";
  FileRunLocks locks(folder);
  locks_ = &locks;
  WriteImageFile("fw.zpk", testing::PatternImage(300, 5));
  auto dialog = Make({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
  dialog->Show();
  EXPECT_EQ(FlashAndWait(*dialog), 4);
  ASSERT_EQ(recorded_.shown.size(), 1u);
  EXPECT_EQ(recorded_.shown[0].text,
            "Firmware write failed\n\nthe module's run lock cannot be taken: the lock folder " +
                folder + " is not a folder (a file is in its place)");
  EXPECT_TRUE(simulator_.requests().empty());
  EXPECT_EQ(ReadAndWait(*dialog), 0);
  EXPECT_FALSE(simulator_.requests().empty());
}

// zentor.exe /AUTOMAT takes the lock in the user's lock folder as every
// program of the user does: while this test holds it, the run refuses with
// 4, says why in its log and sends nothing.
TEST_F(WindowTest, UnattendedRunOfTheProgramRefusesAModuleAnotherRunHolds) {
  constexpr uint16_t kPort = 61683;
  FileRunLocks locks(RunLockFolder());
  RunLockResult held =
      locks.TryAcquire(RunLockName("E", CpmAddressEntry::Read("127.0.0.1", kPort), "0", 0, 1));
  ASSERT_EQ(held.outcome, RunLockOutcome::kHeld) << held.detail;
  WriteImageFile("fw.zpk", testing::PatternImage(300, 5));
  std::wstring command = L"\"" + WideFromAnsi(ProgramPath()) +
                         L"\" /ZPK fw.zpk /IP 127.0.0.1 /PORT 61683 /RACK 0 /POS 1 /AUTOMAT /NOBOX";
  const std::wstring folder = WideFromAnsi(Path(""));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               folder.c_str(), &startup, &process));
  const DWORD waited = ::WaitForSingleObject(process.hProcess, kRunWaitMs);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(code, 4u);
  const auto lines = Lines(ReadText(Path("zentor.log")));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "reason : another run is writing this module"),
            lines.end())
      << ReadText(Path("zentor.log"));
}

// A port box that names no port stops the run where the link would open:
// the address check's box with the reason, and nothing sent.
TEST_F(WindowTest, PortOutsideItsRangeIsRefusedWithTheAddressCheck) {
  WriteImageFile("fw.zpk", testing::PatternImage(300, 5));
  auto dialog = Make({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
  dialog->Show();
  ::SendMessageW(dialog->Control(kUsePortBox), BM_SETCHECK, BST_CHECKED, 0);
  for (const wchar_t* port : {L"0", L"65536", L"70000", L"-1", L"port"}) {
    recorded_.shown.clear();
    ::SetWindowTextW(dialog->Control(kPortEdit), port);
    EXPECT_EQ(FlashAndWait(*dialog), 3) << AnsiFromWide(port);
    ASSERT_EQ(recorded_.shown.size(), 1u);
    EXPECT_EQ(recorded_.shown[0].text.rfind("PLC not connected. Check IP adress.\n\n", 0), 0u)
        << recorded_.shown[0].text;
  }
  EXPECT_TRUE(simulator_.requests().empty());
  ::SetWindowTextW(dialog->Control(kPortEdit), L"61682");
  EXPECT_EQ(FlashAndWait(*dialog), 0);
}

// Answers the browse dialog of this thread once it is up: notes its title
// and folder, then picks the file named. A dialog that never shows its file
// name field is cancelled after a while, so a fault fails the test instead
// of holding it.
class PickHook {
 public:
  explicit PickHook(HWND owner, std::wstring pick) : owner_(owner), pick_(std::move(pick)) {
    current_ = this;
    timer_ = ::SetTimer(nullptr, 0, kLookEveryMs, &PickHook::Look);
  }
  ~PickHook() {
    ::KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  std::string title, folder;
  bool answered = false;
  bool picked = false;

 private:
  // The file name field: a combo box in the current dialog, an edit in the
  // older one.
  static constexpr int kFileNameCombo = 0x047c;
  static constexpr int kFileNameEdit = 0x0480;
  static constexpr UINT kLookEveryMs = 20;
  static constexpr int kLooksBeforeGivingUp = 500;

  // The browse dialog: a dialog of this thread that the window owns.
  static BOOL CALLBACK FindDialog(HWND window, LPARAM self_address) {
    auto* self = reinterpret_cast<PickHook*>(self_address);
    wchar_t window_class[32] = {};
    ::GetClassNameW(window, window_class, static_cast<int>(std::size(window_class)));
    if (std::wstring(window_class) == L"#32770" && ::GetWindow(window, GW_OWNER) == self->owner_ &&
        ::IsWindowVisible(window)) {
      self->dialog_ = window;
      return FALSE;
    }
    return TRUE;
  }
  static void CALLBACK Look(HWND, UINT, UINT_PTR, DWORD) {
    PickHook* self = current_;
    if (self == nullptr || self->answered) return;
    self->dialog_ = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &PickHook::FindDialog,
                        reinterpret_cast<LPARAM>(self));
    if (self->dialog_ == nullptr) return;  // not up yet
    HWND field = ::GetDlgItem(self->dialog_, kFileNameCombo);
    if (field == nullptr) field = ::GetDlgItem(self->dialog_, kFileNameEdit);
    if (field == nullptr) {
      if (++self->looks_ >= kLooksBeforeGivingUp) {
        ::PostMessageW(self->dialog_, WM_COMMAND, IDCANCEL, 0);
        self->answered = true;  // with nothing picked
      }
      return;
    }
    self->answered = true;
    self->picked = true;
    self->title = TextOf(self->dialog_);
    wchar_t path[MAX_PATH] = {};
    ::SendMessageW(self->dialog_, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(path));
    self->folder = AnsiFromWide(path);
    ::SetWindowTextW(field, self->pick_.c_str());
    ::PostMessageW(self->dialog_, WM_COMMAND, IDOK, 0);
  }

  HWND owner_;
  std::wstring pick_;
  HWND dialog_ = nullptr;
  UINT_PTR timer_ = 0;
  int looks_ = 0;
  static inline PickHook* current_ = nullptr;
};

std::string WithoutTrailingSeparator(std::string path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

// The browse dialog starts in the firmware folder and puts the picked file
// into the file box: by its bare name when that finds it, else by its path.
TEST_F(WindowTest, BrowsePicksAFirmwareFile) {
  fs::create_directories(dir_.path() / "firmware");
  fs::create_directories(dir_.path() / "elsewhere");
  WriteText(Path("firmware/b.zpk"), "x");
  WriteText(Path("elsewhere/c.zpk"), "x");
  auto dialog = Make();
  dialog->Show();
  const std::string firmware = WithoutTrailingSeparator(Path("firmware"));
  {
    PickHook pick(dialog->Window(), WideFromAnsi(firmware + "\\b.zpk"));
    ::SendMessageW(dialog->Control(kBrowseButton), BM_CLICK, 0, 0);
    ASSERT_TRUE(pick.picked);
    EXPECT_EQ(pick.title, kBrowseTitle);
    EXPECT_EQ(Lower(WithoutTrailingSeparator(pick.folder)), Lower(firmware));
  }
  EXPECT_EQ(TextOf(dialog->Control(kFileBox)), "b.zpk");
  const std::string elsewhere = WithoutTrailingSeparator(Path("elsewhere")) + "\\c.zpk";
  {
    // The box names a file now: the dialog starts in its folder.
    PickHook pick(dialog->Window(), WideFromAnsi(elsewhere));
    ::SendMessageW(dialog->Control(kBrowseButton), BM_CLICK, 0, 0);
    ASSERT_TRUE(pick.picked);
    EXPECT_EQ(Lower(WithoutTrailingSeparator(pick.folder)), Lower(firmware));
  }
  EXPECT_EQ(Lower(TextOf(dialog->Control(kFileBox))), Lower(elsewhere));
}

}  // namespace
}  // namespace zentor
