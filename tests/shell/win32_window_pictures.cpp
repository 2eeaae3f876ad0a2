// Drives the Win32 window for the README's picture of a failure: the window
// built as zentor.exe builds it, beside which this program lies (its version
// record gives the caption, its firmware/ folder the list), writes the file
// into module 0:1 of a zentor-sim that scripts/screenshot-windows starts on
// 127.0.0.1, whose module refuses a block. The question is answered Yes and
// the failure box closed here, as a user would answer them; the window then
// shows the failure and its reason in its bar. "failed" on standard output
// says the run has ended; the script takes the picture and creates the file
// "go" beside this program, which opens the list of the CPM's modules;
// "modules" says every slot was read, and the script takes that picture and
// ends the program.
//
//   win32_window_pictures FILE PORT

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/local_time.h"
#include "platform/program_path.h"
#include "platform/system_clock.h"
#include "platform/system_link_services.h"
#include "platform/windows_text.h"
#include "shell/win32/main_dialog.h"
#include "update/run_log.h"

namespace zentor {
namespace {

// Yes to the question, OK to every other box.
class PictureBoxes final : public MessageBoxes {
 public:
  bool Show(const BoxRequest&) override { return true; }
};

// How often the program looks for the script's "go".
constexpr UINT kGoPollMs = 100;

MainDialog* g_dialog = nullptr;
std::filesystem::path g_go;

void Say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

void CALLBACK LookForGo(HWND window, UINT, UINT_PTR timer, DWORD) {
  if (!std::filesystem::exists(g_go)) return;
  ::KillTimer(window, timer);
  g_dialog->OnModulesButton();
}

}  // namespace
}  // namespace zentor

int main(int argc, char** argv) {
  using namespace zentor;
  if (argc != 3) {
    std::fprintf(stderr, "usage: win32_window_pictures FILE PORT\n");
    return 64;
  }
  const std::filesystem::path folder = ProgramPath().parent_path();
  const std::string program = (folder / "zentor.exe").string();
  LogFile log;
  log.Open((folder / "pictures.log").string());
  MainDialogEnv env;
  env.program_path = program;
  env.settings_path = (folder / "zentor.ini").string();
  env.firmware_folders = {folder.string(), (folder / "firmware").string()};
  env.arguments = {program, "/ZPK", argv[1], "/IP", "127.0.0.1", "/PORT", argv[2],
                   "/RACK", "0", "/POS", "1"};
  env.log = &log;
  env.clock = &SystemClock();
  env.link_services = SystemLinkServices();
  env.local_time = LocalDateTimeLine;
  env.text = &SystemWideText();
  env.quit_on_close = true;
  PictureBoxes boxes;
  env.boxes = &boxes;
  MainDialog dialog(std::move(env));
  if (!dialog.Created()) {
    std::fprintf(stderr, "win32_window_pictures: the window did not open\n");
    return 5;
  }
  g_dialog = &dialog;
  g_go = folder / "go";
  int runs = 0;
  dialog.on_run_finished = [&runs, &dialog](int) {
    if (++runs == 1) {
      Say("failed");
      ::SetTimer(dialog.Window(), 1, kGoPollMs, &LookForGo);
    } else {
      Say("modules");
    }
  };
  dialog.Show();
  dialog.OnFlashButton();
  MainDialog::RunMessageLoop(dialog.Window());
  return 0;
}
