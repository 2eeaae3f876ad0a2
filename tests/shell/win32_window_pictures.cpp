// Drives the Win32 window for the README's picture of a failure: the window
// built as zentor.exe builds it, beside which this program lies (its version
// record gives the caption, its firmware/ folder the list), writes the file
// into module 0:1 of a zentor-sim that scripts/screenshot-windows starts on
// 127.0.0.1, whose module refuses a block. The question is answered Yes and
// the failure box closed here, as a user would answer them; the window then
// shows the failure and its reason in its bar. "ready" on standard output
// says the run has ended; the script then takes the picture and ends the
// program.
//
//   win32_window_pictures FILE PORT

#include <windows.h>

#include <cstdio>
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
  dialog.on_run_finished = [](int) {
    std::printf("ready\n");
    std::fflush(stdout);
  };
  dialog.Show();
  dialog.OnFlashButton();
  MainDialog::RunMessageLoop(dialog.Window());
  return 0;
}
