// Takes the pictures of the window for the README: the window as it opens,
// the question before a write, a run in progress, the result kept in the
// bar, a failure with its reason, a Read module box, the list of the CPM's
// modules and the help box. It
// drives the real window, with the real clock and UDP links, against a
// zentor-sim that scripts/screenshots starts on 127.0.0.1 (module 0:0 takes
// the file, module 0:1 refuses a block), on the display it is given (Xvfb).
// Each picture is the part of the screen that the window and its box cover,
// as a user sees them.
//
//   window_pictures PROGRAM FIRMWARE_DIR PORT OUT_DIR
//
// PROGRAM is the built zentor (its version record gives the caption).
// Exits 0 once every picture is saved, 1 when a step does not come in time.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/system_link_services.h"
#include "shell/command_line.h"
#include "platform/system_clock.h"
#include "shell/window/main_window.h"
#include "shell/window/message_dialogs.h"
#include "shell/window/module_dialog.h"
#include "update/run_log.h"

namespace zentor {
namespace {

// How long a box stands before its picture is taken: it is drawn by then.
constexpr int kSettleMs = 500;
constexpr int kWatchMs = 50;
// The scan of the list reads every slot: about 15 s against the simulator.
constexpr int kGiveUpMs = 150000;
// Room around the window and its box in a picture.
constexpr int kMarginPx = 12;
// The run's picture is taken once the blocks are this far on.
constexpr int kRunPicturePercent = 25;
constexpr char kBoxFrameColour[] = "#5a5a5a";

QString g_out_dir;

void Fail(const char* what) {
  std::fprintf(stderr, "window_pictures: %s\n", what);
  QApplication::exit(1);
}

// The screen's pixels under the window and over (the box it shows), with a
// margin, saved as OUT_DIR/name; a box given as the window too is taken
// alone.
void SaveScreenPart(const QString& name, QWidget& window, QWidget* box) {
  QRect part = window.frameGeometry();
  if (box != nullptr) part = part.united(box->frameGeometry());
  part.adjust(-kMarginPx, -kMarginPx, kMarginPx, kMarginPx);
  QScreen* screen = window.screen();
  part = part.intersected(screen->geometry());
  QPixmap picture = screen->grabWindow(0, part.x(), part.y(), part.width(), part.height());
  if (box == &window) {
    // A box on its own, without what stands behind it.
    part = box->frameGeometry();
    picture = box->grab();
  }
  if (box != nullptr) {
    // Without a window manager a box has no frame of its own: a thin line
    // sets it off from the window behind it.
    QPainter painter(&picture);
    painter.setPen(QColor(kBoxFrameColour));
    painter.drawRect(box->frameGeometry().translated(-part.topLeft()).adjusted(0, 0, -1, -1));
  }
  const QString path = g_out_dir + QLatin1Char('/') + name;
  if (!picture.save(path)) {
    Fail("a picture could not be saved");
    return;
  }
  std::printf("saved %s\n", path.toLocal8Bit().constData());
}

// The window's boxes, shown as the program shows them; each one waits to be
// drawn, is pictured when the step wants it, then answered.
class PictureBoxes final : public MessageBoxes {
 public:
  // Called with each box once it stands; returns the button to press.
  std::function<QMessageBox::StandardButton(const BoxRequest&, QMessageBox&)> on_box;
  std::unique_ptr<DialogBoxes> dialogs;

  bool Show(const BoxRequest& request) override {
    QTimer::singleShot(kSettleMs, [this, request] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        Fail("a box did not open");
        return;
      }
      const QMessageBox::StandardButton button = on_box(request, *box);
      if (QAbstractButton* press = box->button(button)) press->click();
    });
    return dialogs->Show(request);
  }
};

}  // namespace
}  // namespace zentor

int main(int argc, char** argv) {
  using namespace zentor;
  QApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: window_pictures PROGRAM FIRMWARE_DIR PORT OUT_DIR\n");
    return 64;
  }
  const std::string program = argv[1];
  const QString firmware = QString::fromLocal8Bit(argv[2]);
  const std::string port = argv[3];
  g_out_dir = QString::fromLocal8Bit(argv[4]);
  QDir().mkpath(g_out_dir);

  // A portable folder of its own: the settings, the log and the samples.
  QTemporaryDir folder;
  const std::string base = folder.path().toStdString() + "/";
  QDir(folder.path()).mkdir(QStringLiteral("firmware"));
  for (const QString& name : QDir(firmware).entryList({QStringLiteral("*.zpk")}, QDir::Files)) {
    QFile::copy(firmware + QLatin1Char('/') + name, folder.path() + "/firmware/" + name);
  }
  LogFile log;
  log.Open(base + "zentor.log");

  PictureBoxes boxes;
  MainWindowEnv env;
  env.program_path = program;
  env.settings_path = base + "zentor.ini";
  env.firmware_folders = {base, base + "firmware/"};
  env.arguments = {program, "/ZPK", "sample-io16.zpk", "/IP", "127.0.0.1", "/PORT", port,
                   "/RACK", "0", "/POS", "0"};
  env.log = &log;
  env.clock = &SystemClock();
  env.link_services = SystemLinkServices();
  env.boxes = &boxes;
  MainWindow window(std::move(env));
  boxes.dialogs = std::make_unique<DialogBoxes>(&window);

  enum class Step { kFlash, kFailure, kRead, kModules, kHelp } step = Step::kFlash;
  bool run_pictured = false;
  QTimer watch;

  boxes.on_box = [&](const BoxRequest& request, QMessageBox& box) {
    switch (step) {
      case Step::kFlash:
        if (request.kind == BoxKind::kConfirmation) {
          SaveScreenPart(QStringLiteral("window-question.png"), window, &box);
          return QMessageBox::Yes;
        }
        break;
      case Step::kFailure:
        if (request.kind == BoxKind::kError) {
          SaveScreenPart(QStringLiteral("window-failure.png"), window, &box);
        }
        return request.kind == BoxKind::kConfirmation ? QMessageBox::Yes : QMessageBox::Ok;
      case Step::kRead:
        SaveScreenPart(QStringLiteral("window-read-module.png"), window, &box);
        break;
      case Step::kModules:
        break;
      case Step::kHelp:
        SaveScreenPart(QStringLiteral("window-help.png"), box, &box);
        break;
    }
    return QMessageBox::Ok;
  };

  // The run in progress: once its blocks are well under way.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (step != Step::kFlash || run_pictured || !window.RunInProgress()) return;
    if (window.BarText().startsWith(QStringLiteral("writing block")) &&
        window.progress_bar->value() >= kRunPicturePercent) {
      run_pictured = true;
      SaveScreenPart(QStringLiteral("window-run.png"), window, nullptr);
    }
  });

  QObject::connect(&window, &MainWindow::RunFinished, [&](int code) {
    if (step == Step::kFlash) {
      if (code != 0 || !run_pictured) {
        Fail("the first run did not succeed");
        return;
      }
      // The bar keeps the result; then the same file into the module that
      // refuses a block.
      QTimer::singleShot(kSettleMs, [&] {
        SaveScreenPart(QStringLiteral("window-done.png"), window, nullptr);
        step = Step::kFailure;
        window.position_box->setValue(1);
        window.flash_button->click();
      });
    } else if (step == Step::kFailure) {
      if (code != 4) {
        Fail("the second run did not fail as planned");
        return;
      }
      QTimer::singleShot(kSettleMs, [&] {
        SaveScreenPart(QStringLiteral("window-failed.png"), window, nullptr);
        step = Step::kRead;
        window.position_box->setValue(0);
        window.read_button->click();
      });
    }
  });
  QObject::connect(&window, &MainWindow::ReadFinished, [&](int code) {
    if (code != 0) {
      Fail("Read module did not succeed");
      return;
    }
    // The list of the CPM's modules, once every slot was read.
    step = Step::kModules;
    QTimer::singleShot(kSettleMs, [&] { window.modules_button->click(); });
  });
  QObject::connect(&window, &MainWindow::ScanFinished, [&](int code) {
    if (code != 0 || window.ModulesDialog() == nullptr) {
      Fail("the list of the modules was not read");
      return;
    }
    QTimer::singleShot(kSettleMs, [&] {
      SaveScreenPart(QStringLiteral("window-modules.png"), window, window.ModulesDialog());
      window.ModulesDialog()->close();
      // The help box, as /? shows it.
      step = Step::kHelp;
      QTimer::singleShot(kSettleMs, [&] {
        boxes.Show({BoxKind::kHelp, HelpText(), window.windowTitle().toStdString()});
        QApplication::exit(0);
      });
    });
  });

  window.show();
  watch.start(kWatchMs);
  QTimer::singleShot(2 * kSettleMs, [&] {
    SaveScreenPart(QStringLiteral("window-main.png"), window, nullptr);
    window.flash_button->click();
  });
  QTimer::singleShot(kGiveUpMs, [] { Fail("the pictures did not come in time"); });
  const int code = QApplication::exec();
  log.Close();
  return code;
}
