// The window on the offscreen platform: designed values, ranges, tab order,
// the values it starts with, a whole run against the in-process simulator
// carried out off the window's thread, the window staying responsive while a
// run waits on its link (its inputs disabled, the bar's texts, a close that
// waits), Read module, the file dialog, 8-bit values kept byte for byte, the
// settings saved on closing, and the dialogs. Every box is answered by the
// test's own box presenter.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QHeaderView>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/version_info.h"
#include "platform/run_lock.h"
#include "shell/command_line.h"
#include "shell/window/local_text.h"
#include "shell/window/log_text.h"
#include "shell/window/main_window.h"
#include "shell/window/message_dialogs.h"
#include "shell/window/module_dialog.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "tests/shell/zpk_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gated_socket.h"

using namespace zentor;
using zentor::testing::FakeClock;

namespace {

using zentor::testing::Gate;
using zentor::testing::GatedSocket;

constexpr char kCaption[] = "Zentor {ver. 1.0.3.16}";
constexpr char kStars[] = "********************************************************";
constexpr int kRunWaitMs = 20000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// Answers every box, on the window's thread, and keeps what it was asked.
class RecordingBoxes final : public MessageBoxes {
 public:
  bool Show(const BoxRequest& request) override {
    on_gui_thread = on_gui_thread && QThread::currentThread() == qApp->thread();
    shown.push_back(request);
    if (on_show) on_show(request);
    return request.kind == BoxKind::kConfirmation ? confirm_answer : true;
  }
  std::vector<BoxRequest> shown;
  std::function<void(const BoxRequest&)> on_show;  // called as each box shows
  bool confirm_answer = true;
  bool on_gui_thread = true;
};

// Counts the window's paint events.
class PaintCounter final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  std::atomic<int> paints{0};
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  // One program folder with its version record and log, a simulated CPM
  // with one module at rack 0, position 0, and the boxes.
  struct Program {
    QTemporaryDir dir;
    FakeClock clock{1000};
    sim::CpmSimulator simulator{sim::CpmConfig{}, clock};
    sim::SimModule& module = simulator.AddModule({});
    Gate gate;
    LogFile log;
    RecordingBoxes recorded;
    std::vector<BoxRequest>& boxes = recorded.shown;

    Program() {
      const VersionRecordBytes record =
          MakeVersionRecord(1, 0, 3, 16, "Tool for write new firmware", "Zentor.exe", "Zentor.exe",
                            "Zentor", "1.0.3.16");
      WriteFile(ProgramPath(),
                "\x7f"
                "ELF" +
                    std::string(300, '\0') + std::string(record.begin(), record.end()));
      log.Open(Path("zentor.log"));
    }

    std::string Path(const std::string& name) const {
      return dir.path().toStdString() + "/" + name;
    }
    std::string ProgramPath() const { return Path("zentor"); }
    std::vector<std::string> LogLines() {
      log.Flush();
      return Lines(ReadFile(Path("zentor.log")));
    }
    MainWindowEnv Env(std::vector<std::string> arguments = {}) {
      MainWindowEnv env;
      env.program_path = ProgramPath();
      // The places of a portable folder.
      env.settings_path = Path("zentor.ini");
      env.firmware_folders = {Path(""), Path("firmware/")};
      env.arguments = {ProgramPath()};
      env.arguments.insert(env.arguments.end(), arguments.begin(), arguments.end());
      env.log = &log;
      env.clock = &clock;
      env.boxes = &recorded;
      env.link_services.clock = &clock;
      auto factory = sim::InProcessSocketFactory(simulator, clock);
      env.link_services.make_socket = [this, factory]() -> std::unique_ptr<DatagramSocket> {
        return std::make_unique<GatedSocket>(factory(), gate);
      };
      return env;
    }
    std::string WriteImageFile(const std::string& name, const std::vector<uint8_t>& image) {
      zentor::testing::WriteBytes(Path(name),
                                  zentor::testing::MakeZpk(image, "  TEST IO ", "V1.02"));
      // Once written, the module reports the file's firmware.
      module.config().ident_after = "TEST IO V1.02";
      return Path(name);
    }
  };

  // Presses FLASH and waits until the run has ended; the run's exit code.
  static int FlashAndWait(MainWindow& form) {
    QSignalSpy finished(&form, &MainWindow::RunFinished);
    QTest::mouseClick(form.flash_button, Qt::LeftButton);
    if (!finished.wait(kRunWaitMs)) return -1;
    return finished.takeFirst().at(0).toInt();
  }

  // Every input of the window: all disabled while a run or a reading goes on,
  // so the window always shows the module being worked on.
  static QList<QWidget*> Inputs(MainWindow& form) {
    return {form.address_box, form.use_port_box, form.port_edit,   form.rack_box,
            form.position_box, form.file_box,    form.flash_button, form.read_button,
            form.browse_button, form.modules_button};
  }
  static bool AllInputsEnabled(MainWindow& form, bool enabled) {
    const QList<QWidget*> inputs = Inputs(form);
    return std::all_of(inputs.begin(), inputs.end(),
                       [enabled](QWidget* w) { return w->isEnabled() == enabled; });
  }

  static void CheckHeader(const std::vector<std::string>& lines, size_t at) {
    QVERIFY(lines.size() > at + 2);
    QCOMPARE(lines[at], std::string(kStars));
    QCOMPARE(lines[at + 1], std::string(kCaption));
    QVERIFY(!lines[at + 2].empty());
  }

 private slots:
  void designedValues() {
    Program program;
    MainWindow form(program.Env());
    QCOMPARE(form.windowTitle(), QString(kCaption));
    QCOMPARE(form.size(), QSize(424, 193));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.font().pointSize(), 8);

    struct Box {
      QWidget* widget;
      QWidget* parent;
      QRect rect;
    };
    for (const Box& b : {Box{form.connect_group, &form, {8, 8, 249, 81}},
                         Box{form.address_label, form.connect_group, {8, 24, 121, 21}},
                         Box{form.address_box, form.connect_group, {128, 24, 113, 21}},
                         Box{form.use_port_box, form.connect_group, {8, 48, 121, 21}},
                         Box{form.port_edit, form.connect_group, {128, 48, 113, 21}},
                         Box{form.module_group, &form, {264, 8, 153, 81}},
                         Box{form.rack_label, form.module_group, {8, 24, 57, 21}},
                         Box{form.position_label, form.module_group, {8, 48, 57, 21}},
                         Box{form.rack_box, form.module_group, {72, 24, 73, 21}},
                         Box{form.position_box, form.module_group, {72, 48, 73, 21}},
                         Box{form.flash_button, &form, {264, 160, 153, 25}},
                         Box{form.progress_bar, &form, {8, 128, 409, 25}},
                         Box{form.file_box, &form, {8, 96, 409, 21}},
                         // Added in the free part of FLASH's row.
                         Box{form.browse_button, &form, {8, 160, 72, 25}},
                         Box{form.modules_button, &form, {84, 160, 72, 25}},
                         Box{form.read_button, &form, {160, 160, 97, 25}}}) {
      QCOMPARE(b.widget->parentWidget(), b.parent);
      QCOMPARE(b.widget->geometry(), b.rect);
    }
    QCOMPARE(form.connect_group->title(), QString("Communication parameters - CPM"));
    QCOMPARE(form.module_group->title(), QString("Module parameters"));
    QCOMPARE(form.address_label->text(), QString("IP address"));
    QCOMPARE(form.rack_label->text(), QString("Rack"));
    QCOMPARE(form.position_label->text(), QString("Position"));
    QVERIFY(form.rack_label->alignment() & Qt::AlignVCenter);
    QCOMPARE(form.use_port_box->text(), QString("Use port"));
    QCOMPARE(form.flash_button->text(), QString("FLASH"));
    QCOMPARE(form.read_button->objectName(), QString("btnReadModule"));
    QCOMPARE(form.browse_button->objectName(), QString("btnBrowse"));
    QCOMPARE(form.progress_bar->objectName(), QString("pbProgress"));
    QVERIFY(!form.file_box->lineEdit()->placeholderText().isEmpty());
    // Enter in the window presses none of the buttons.
    for (QPushButton* button :
         {form.flash_button, form.read_button, form.browse_button, form.modules_button}) {
      QVERIFY(!button->autoDefault() && !button->isDefault());
    }
    QCOMPARE(form.rack_box->minimum(), 0);
    QCOMPARE(form.rack_box->maximum(), 4);
    QCOMPARE(form.position_box->minimum(), 0);
    QCOMPARE(form.position_box->maximum(), 16);
    QCOMPARE(form.address_box->maxVisibleItems(), 10);
    QVERIFY(form.address_box->isEditable());
    QVERIFY(form.file_box->isEditable());

    // Without a settings file: the designed address, rack and position 0 (the
    // designed position 2 is replaced), port 61682 unchecked, empty file box.
    QCOMPARE(form.address_box->currentText(), QString(kFactoryDefaultIp));
    QCOMPARE(form.address_box->count(), 0);
    QCOMPARE(form.rack_box->value(), 0);
    QCOMPARE(form.position_box->value(), 0);
    QCOMPARE(form.port_edit->text(), QString("61682"));
    QVERIFY(!form.use_port_box->isChecked());
    QCOMPARE(form.file_box->currentText(), QString());
    QVERIFY(program.boxes.empty());
  }

  void centredBeforeItOpens() {
    // Boxes that start-up shows before the window opens stand over it, so it
    // is centred on the screen from the start, and stays so when it opens.
    Program program;
    MainWindow form(program.Env());
    const QPoint middle = form.screen()->availableGeometry().center();
    QVERIFY((form.geometry().center() - middle).manhattanLength() <= 2);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY((form.frameGeometry().center() - middle).manhattanLength() <= 2);
  }

  // Two windows open at once: the second one a step right and down from the
  // first, which keeps the centre; once the second has closed its place is
  // free again.
  void secondWindowOpensOffset() {
    Program program;
    FileRunLocks locks(program.Path("locks"));
    MainWindowEnv env = program.Env();
    env.locks = &locks;
    MainWindow first(env);
    const QPoint middle = first.screen()->availableGeometry().center();
    QVERIFY((first.geometry().center() - middle).manhattanLength() <= 2);
    const QPoint step(kWindowPlaceStepPx, kWindowPlaceStepPx);
    {
      MainWindow second(env);
      QCOMPARE(second.pos(), first.pos() + step);
      first.show();
      second.show();
      QVERIFY(QTest::qWaitForWindowExposed(&second));
      QCOMPARE(second.frameGeometry().topLeft(), first.frameGeometry().topLeft() + step);
    }
    MainWindow third(env);
    third.show();
    QVERIFY(QTest::qWaitForWindowExposed(&third));
    QCOMPARE(third.frameGeometry().topLeft(), first.frameGeometry().topLeft() + step);
  }

  void captionWithoutVersionRecord() {
    Program program;
    WriteFile(program.ProgramPath(), "no record here");
    MainWindow form(program.Env());
    QCOMPARE(form.windowTitle(), QString("Zentor {ver. }"));
  }

  void firmwareList() {
    Program program;
    QDir(program.dir.path()).mkdir("firmware");
    for (const char* name :
         {"a.zpk", "B.ZPK", "both.zpk", "notes.txt", "firmware/c.zpk", "firmware/both.zpk"}) {
      WriteFile(program.Path(name), "x");
    }
    WriteFile(program.Path("zentor.ini"), "[SETUP]\nLastFile=elsewhere/last.zpk\n");
    MainWindow form(program.Env());
    const QStringList items = Items(form.file_box);
    QCOMPARE(items.size(), 5);
    // The program's folder first, then its firmware subfolder; a name in both appears twice.
    QStringList first = items.mid(0, 3);
    QStringList second = items.mid(3);
    first.sort();
    second.sort();
    QCOMPARE(first, QStringList({"B.ZPK", "a.zpk", "both.zpk"}));
    QCOMPARE(second, QStringList({"both.zpk", "c.zpk"}));
    QCOMPARE(form.file_box->currentText(), QString("elsewhere/last.zpk"));
  }

  void rangesClamp_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("rack");
    QTest::addColumn<int>("position");
    QTest::newRow("file above range") << "[SETUP]\nLastRACK=7\nLastPOS=40\n"
                                      << QStringList() << 4 << 16;
    QTest::newRow("rack 9 on the command line")
        << "" << QStringList({"/RACK", "9", "/POS", "17"}) << 4 << 16;
    QTest::newRow("negative") << "" << QStringList({"/RACK", "-5", "/POS", "-1"}) << 0 << 0;
    QTest::newRow("letters") << "[SETUP]\nLastRACK=3\nLastPOS=5\n"
                             << QStringList({"/RACK", "x", "/POS", "abc"}) << 0 << 0;
    QTest::newRow("command line overrides the file") << "[SETUP]\nLastRACK=3\nLastPOS=5\n"
                                                     << QStringList({"/POS", "7"}) << 3 << 7;
  }

  void rangesClamp() {
    QFETCH(QString, ini);
    QFETCH(QStringList, arguments);
    QFETCH(int, rack);
    QFETCH(int, position);
    Program program;
    if (!ini.isEmpty()) WriteFile(program.Path("zentor.ini"), ini.toStdString());
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    MainWindow form(program.Env(args));
    QCOMPARE(form.rack_box->value(), rack);
    QCOMPARE(form.position_box->value(), position);
    // Typing a value out of range ends at the nearest bound as well.
    form.rack_box->setValue(99);
    QCOMPARE(form.rack_box->value(), 4);
  }

  // Typed by hand, key by key: a number beyond the range gives its nearest
  // bound once the typing ends (the box used to refuse the key, leaving 0).
  void typedNumberBeyondTheRangeGivesTheBound_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("rack");
    QTest::addColumn<int>("position");
    QTest::newRow("9 into rack, 40 into position") << "9" << 4 << 16;
    QTest::newRow("in range") << "3" << 3 << 3;
  }

  void typedNumberBeyondTheRangeGivesTheBound() {
    QFETCH(QString, typed);
    QFETCH(int, rack);
    QFETCH(int, position);
    Program program;
    MainWindow form(program.Env());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (QSpinBox* box : {form.rack_box, form.position_box}) {
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box, box == form.rack_box ? typed : (typed == "9" ? "40" : typed));
      QTest::keyClick(box, Qt::Key_Tab);
    }
    QCOMPARE(form.rack_box->value(), rack);
    QCOMPARE(form.position_box->value(), position);
  }

  // A port outside 1 to 65535 (or no number) is refused with the address
  // check's box and why, and nothing is sent: 70000 once reached port 4464.
  void portOutOfRangeIsRefused() {
    Program program;
    program.WriteImageFile("fw.zpk", zentor::testing::PatternImage(300, 7));
    for (const char* port : {"70000", "0", "abc"}) {
      program.boxes.clear();
      MainWindow form(program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1", "/PORT", port}));
      form.show();
      QCOMPARE(FlashAndWait(form), 3);
      QCOMPARE(program.boxes.size(), size_t{1});
      QCOMPARE(program.boxes[0].text,
               std::string("PLC not connected. Check IP adress.\n\nCPM not reachable: port \"") +
                   port + "\": not a port number from 1 to 65535");
      QVERIFY(program.simulator.requests().empty());
      QCOMPARE(form.address_box->count(), 0);
    }
  }

  void commandLineFillsTheWindow() {
    Program program;
    WriteFile(program.Path("zentor.ini"),
              "[SETUP]\nLastIP=127.0.0.5\nLastFile=old.zpk\nLastPort=1\n[LastIP]\n0=127.0.0.5\n");
    // /AUTOMAT before the fourth counted switch: the window starts interactively.
    MainWindow form(program.Env({"/zpk", "New.zpk", "/IP", "127.0.0.9", "/PORT", "4000", "/RACK",
                                 "2", "/AUTOMAT", "/POS", "3"}));
    QCOMPARE(form.file_box->currentText(), QString("New.zpk"));
    QCOMPARE(form.address_box->currentText(), QString("127.0.0.9"));
    QCOMPARE(Items(form.address_box), QStringList({"127.0.0.5"}));
    QCOMPARE(form.port_edit->text(), QString("4000"));
    QVERIFY(form.use_port_box->isChecked());
    QCOMPARE(form.rack_box->value(), 2);
    QCOMPARE(form.position_box->value(), 3);
    QVERIFY(program.LogLines().empty());
  }

  void helpBoxes() {
    Program program;
    MainWindow form(program.Env({"/?", "help", "/HELP"}));
    QCOMPARE(program.boxes.size(), size_t{2});
    for (const BoxRequest& box : program.boxes) {
      QCOMPARE(box.kind, BoxKind::kHelp);
      QCOMPARE(box.text, HelpText());
      QCOMPARE(box.caption, std::string(kCaption));
    }
  }

  void tabOrder() {
    Program program;
    MainWindow form(program.Env());
    const QList<QWidget*> controls = {
        form.address_box,  form.use_port_box, form.port_edit,   form.rack_box,
        form.position_box, form.flash_button, form.read_button, form.modules_button,
        form.progress_bar, form.file_box,     form.browse_button};
    // Walk the focus chain once round, naming each control that takes Tab focus.
    QList<QWidget*> order;
    QWidget* w = form.address_box;
    for (int guard = 0; guard < 200; ++guard) {
      QWidget* control = nullptr;
      for (QWidget* c : controls) {
        if (w == c || c->isAncestorOf(w)) control = c;
      }
      if (control != nullptr && (w->focusPolicy() & Qt::TabFocus) &&
          (order.isEmpty() || order.back() != control)) {
        if (!order.isEmpty() && control == order.front()) break;
        order << control;
      }
      w = w->nextInFocusChain();
    }
    QCOMPARE(order,
             QList<QWidget*>({form.address_box, form.use_port_box, form.port_edit, form.rack_box,
                              form.position_box, form.flash_button, form.read_button,
                              form.modules_button, form.file_box, form.browse_button}));
    QCOMPARE(form.progress_bar->focusPolicy(), Qt::NoFocus);
  }

  void flashWithMissingFile() {
    Program program;
    MainWindow form(program.Env());
    form.show();
    form.file_box->setEditText("missing.zpk");
    QCOMPARE(FlashAndWait(form), 1);
    QCOMPARE(form.LastExitCode(), 1);
    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].kind, BoxKind::kError);
    QCOMPARE(program.boxes[0].text,
             std::string("File not exists.\n\nfirmware file not found: missing.zpk"));
    QCOMPARE(program.boxes[0].caption, std::string(kCaption));
    QVERIFY(program.recorded.on_gui_thread);
    const auto lines = program.LogLines();
    QCOMPARE(lines.size(), size_t{7});
    CheckHeader(lines, 0);
    QCOMPARE(lines[3], std::string("File not exists."));
    QCOMPARE(lines[4], std::string("reason : firmware file not found: missing.zpk"));
    // The window's designed default address, only written down: the file is
    // missing, so no link opens, and this program's links are in-process.
    QCOMPARE(lines[5], std::string("target : 192.168.1.100:61682 rack 0 pos 0"));
    QVERIFY(lines[6].rfind("duration : ", 0) == 0);
    QVERIFY(form.flash_button->isEnabled());
  }

  void notReachableLeavesTheHistory() {
    Program program;
    sim::FaultRule silent;
    silent.kind = sim::FaultKind::kDropRequest;
    program.simulator.SetFaults({silent});
    program.WriteImageFile("fw.zpk", zentor::testing::PatternImage(300, 7));
    MainWindow form(program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"}));
    form.show();
    QCOMPARE(FlashAndWait(form), 3);
    QCOMPARE(form.LastResultText(),
             std::string("PLC not connected. Check IP adress.: nothing answers at "
                         "127.0.0.1:61682 (no valid answer came in time): check the address, the "
                         "port and that the CPM is on"));
    // The bar keeps the failure and its reason, whole in its tool tip; too
    // long for the bar, which shows the failure's kind instead, filled in
    // the error colour.
    QCOMPARE(form.BarText(), QString::fromStdString(form.LastResultText()));
    QCOMPARE(form.progress_bar->toolTip(), form.BarText());
    QVERIFY(form.progress_bar->fontMetrics().horizontalAdvance(form.BarText()) >
            form.progress_bar->width());
    QCOMPARE(form.progress_bar->text(), QString("Firmware write failed: CPM not reachable"));
    QCOMPARE(form.progress_bar->value(), 100);
    QCOMPARE(form.progress_bar->palette().color(QPalette::Highlight),
             QColor(kFailedBarColour.red, kFailedBarColour.green, kFailedBarColour.blue));
    QCOMPARE(form.address_box->count(), 0);
    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].text,
             std::string("PLC not connected. Check IP adress.\n\nnothing answers at "
                         "127.0.0.1:61682 (no valid answer came in time): check the address, the "
                         "port and that the CPM is on"));
    QCOMPARE(program.LogLines()[4], std::string("PLC not connected. Check IP adress."));
    // The link's repeats waited on the run's clock, not on the window.
    QVERIFY(program.clock.TotalSlept() >= std::chrono::milliseconds(20));
  }

  void successfulRun() {
    Program program;
    const auto image = zentor::testing::PatternImage(450, 7);
    program.WriteImageFile("fw.zpk", image);
    WriteFile(program.Path("zentor.ini"), "[LastIP]\n0=127.0.0.7\n");
    MainWindow form(program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"}));
    form.show();
    // What the bar says while the question is asked, the module read.
    QStringList bar_at_box;
    program.recorded.on_show = [&form, &bar_at_box](const BoxRequest&) {
      bar_at_box << form.BarText();
    };
    QCOMPARE(FlashAndWait(form), 0);
    QCOMPARE(form.LastResultText(), std::string("Firmware write successful"));

    const auto memory = program.module.memory();
    QVERIFY(std::equal(image.begin(), image.end(), memory.begin()));
    QVERIFY(program.module.closing_write_received());
    QCOMPARE(Items(form.address_box), QStringList({"127.0.0.7", "127.0.0.1"}));
    QCOMPARE(form.address_box->currentText(), QString("127.0.0.1"));
    // The bar stays, full, with the last result in place of the phase.
    QVERIFY(form.progress_bar->isVisible());
    QCOMPARE(form.progress_bar->value(), 100);
    QCOMPARE(form.BarText(), QString("Firmware write successful"));
    QVERIFY(form.progress_bar->isTextVisible());
    QCOMPARE(form.progress_bar->text(), QString("Firmware write successful"));
    QCOMPARE(form.progress_bar->palette().color(QPalette::Highlight),
             form.palette().color(QPalette::Highlight));
    QCOMPARE(bar_at_box.size(), 2);
    QVERIFY2(QRegularExpression("^reading the module 0:0 - [0-9]+ % - [0-9]+:[0-9]{2} left$")
                 .match(bar_at_box[0])
                 .hasMatch(),
             qPrintable(bar_at_box[0]));
    QCOMPARE(bar_at_box[1], QString("done - 100 %"));

    // The question names the target and the file before asking; the module
    // ("ZSIM-IO16") and the file ("TEST") differ in their first word.
    QCOMPARE(program.boxes.size(), size_t{2});
    QCOMPARE(program.boxes[0].kind, BoxKind::kConfirmation);
    QVERIFY(program.boxes[0].warning);
    const std::string& question = program.boxes[0].text;
    QVERIFY(question.find("TEST IO V1.02") != std::string::npos);
    QVERIFY2(question.find("Target : 127.0.0.1:61682 rack 0 pos 0\nFile   : fw.zpk\nWarning: the "
                           "module is \"ZSIM-IO16\", the file is for \"TEST\".\n\nFlash new "
                           "version?") != std::string::npos,
             question.c_str());
    QCOMPARE(program.boxes[1].kind, BoxKind::kInformation);
    // The success names the target and what the module reports now.
    QCOMPARE(program.boxes[1].text,
             std::string("Firmware write successful\n\nTarget : 127.0.0.1:61682 rack 0 pos 0\n"
                         "Module : TEST IO V1.02"));
    QCOMPARE(program.boxes[1].caption, std::string(kCaption));
    QVERIFY(program.recorded.on_gui_thread);

    const auto lines = program.LogLines();
    QCOMPARE(lines.size(), size_t{11});
    CheckHeader(lines, 0);
    QCOMPARE(lines[3], program.Path("fw.zpk"));
    QCOMPARE(lines[4], std::string("module : ZSIM-IO16 V1.00 "));
    QCOMPARE(lines[5], std::string("file   : TEST IO V1.02"));
    QCOMPARE(lines[6], std::string("now    : TEST IO V1.02"));
    QCOMPARE(lines[7], std::string("result : Firmware write successful"));
    QCOMPARE(lines[8], std::string("target : 127.0.0.1:61682 rack 0 pos 0"));
    QVERIFY(lines[9].rfind("sha256 : ", 0) == 0);
    QVERIFY(lines[10].rfind("duration : ", 0) == 0);

    // A second run to the same address adds it no second time.
    QCOMPARE(FlashAndWait(form), 0);
    QCOMPARE(Items(form.address_box), QStringList({"127.0.0.7", "127.0.0.1"}));
    const auto both = program.LogLines();
    QCOMPARE(both.size(), size_t{22});
    CheckHeader(both, 11);
  }

  // While a run waits inside an exchange (here the connect's first request,
  // held as long as a silent CPM would hold it) the window goes on: timers
  // fire, it repaints and moves; FLASH is disabled and starts nothing; a close
  // waits for the run's end and then happens, with the settings saved.
  void staysResponsiveWhileARunWaits() {
    Program program;
    const auto image = zentor::testing::PatternImage(650, 9);
    program.WriteImageFile("fw.zpk", image);
    MainWindow form(program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"}));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    PaintCounter painted;
    form.installEventFilter(&painted);

    program.gate.Close();
    QTest::mouseClick(form.flash_button, Qt::LeftButton);
    QTRY_COMPARE(program.gate.Waiting(), 1);
    QVERIFY(form.RunInProgress());
    QVERIFY(AllInputsEnabled(form, false));
    QTRY_VERIFY2(form.BarText().startsWith("connecting to 127.0.0.1:61682 - 0 % - "),
                 qPrintable(form.BarText()));
    // A disabled spin box takes no key: the rack shown stays the one written.
    QTest::keyClick(form.rack_box, Qt::Key_Up);
    QCOMPARE(form.rack_box->value(), 0);

    bool fired = false;
    QTimer::singleShot(5, [&fired] { fired = true; });
    QTRY_VERIFY(fired);
    const int paints = painted.paints;
    form.update();
    QTRY_VERIFY(painted.paints > paints);
    const QPoint moved = form.pos() + QPoint(20, 10);
    form.move(moved);
    QTRY_COMPARE(form.pos(), moved);

    // Neither a click nor a call starts a second run.
    QTest::mouseClick(form.flash_button, Qt::LeftButton);
    form.OnFlashButton();
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QVERIFY2(form.BarText().startsWith("The window closes when the run ends: connecting to "),
             qPrintable(form.BarText()));
    QTest::qWait(20);
    QCOMPARE(program.gate.Waiting(), 1);
    QVERIFY(program.simulator.requests().empty());

    QSignalSpy finished(&form, &MainWindow::RunFinished);
    program.gate.Open();
    QVERIFY(finished.wait(kRunWaitMs));
    QCOMPARE(finished.takeFirst().at(0).toInt(), 0);
    QVERIFY(std::equal(image.begin(), image.end(), program.module.memory().begin()));
    QCOMPARE(program.module.closing_writes(), 1u);
    const auto lines = program.LogLines();
    QCOMPARE(std::count(lines.begin(), lines.end(), std::string(kStars)), 1);
    // The close asked for during the run happens once it has ended, with the save.
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(AllInputsEnabled(form, true));
    QCOMPARE(form.BarText(), QString("Firmware write successful"));
    QVERIFY(ReadFile(program.Path("zentor.ini")).find("0=127.0.0.1") != std::string::npos);
  }

  // A lock folder that cannot serve (a file in its place): FLASH writes
  // nothing and says why; Read module writes nothing anyway and goes on.
  void noLockNoWriteButTheModuleIsRead() {
    Program program;
    const std::string folder = program.Path("locks");
    WriteFile(folder, "not a folder");
    FileRunLocks locks(folder);
    program.WriteImageFile("fw.zpk", zentor::testing::PatternImage(300, 7));
    MainWindowEnv env = program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
    env.locks = &locks;
    MainWindow form(env);
    form.show();
    QCOMPARE(FlashAndWait(form), 4);
    const std::string reason = "the module's run lock cannot be taken: the lock folder " + folder +
                               " is not a folder (a file is in its place)";
    QCOMPARE(form.LastResultText(), "Firmware write failed: " + reason);
    QVERIFY(program.simulator.requests().empty());
    QVERIFY(!program.module.closing_write_received());

    QSignalSpy read(&form, &MainWindow::ReadFinished);
    QTest::mouseClick(form.read_button, Qt::LeftButton);
    QVERIFY(read.wait(kRunWaitMs));
    QCOMPARE(read.takeFirst().at(0).toInt(), 0);
    QCOMPARE(program.module.messages_received(), 2u);
  }

  // Read module: the CPM's and the module's identification in one box, on
  // the run's thread with every input disabled, and nothing written: no
  // block, no closing write, no log block, no change of the last run's code.
  void readModuleShowsTheIdentsAndWritesNothing() {
    Program program;
    MainWindow form(program.Env({"/IP", "127.0.0.1"}));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    program.gate.Close();
    QSignalSpy finished(&form, &MainWindow::ReadFinished);
    QTest::mouseClick(form.read_button, Qt::LeftButton);
    QTRY_COMPARE(program.gate.Waiting(), 1);
    QVERIFY(AllInputsEnabled(form, false));
    program.gate.Open();
    QVERIFY(finished.wait(kRunWaitMs));
    QCOMPARE(finished.takeFirst().at(0).toInt(), 0);
    QVERIFY(AllInputsEnabled(form, true));

    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].kind, BoxKind::kInformation);
    const std::string& text = program.boxes[0].text;
    QVERIFY2(text.find("CPM 127.0.0.1:61682: ") == 0, text.c_str());
    QVERIFY2(text.find("Module 0:0: ZSIM-IO16 V1.00") != std::string::npos, text.c_str());
    QVERIFY2(text.find("Nothing was written.") != std::string::npos, text.c_str());
    QVERIFY(program.recorded.on_gui_thread);
    QVERIFY(form.BarText().startsWith("Module 0:0: ZSIM-IO16 V1.00"));
    QCOMPARE(program.module.messages_received(), 2u);
    QVERIFY(!program.module.closing_write_received());
    QVERIFY(program.LogLines().empty());
    QCOMPARE(form.LastExitCode(), 0);
    QCOMPARE(form.LastResultText(), std::string());
    // The CPM answered: its address joins the history, as after a run.
    QCOMPARE(Items(form.address_box), QStringList({"127.0.0.1"}));

    // A CPM that does not answer: the box and the bar say why.
    sim::FaultRule silent;
    silent.kind = sim::FaultKind::kDropRequest;
    program.simulator.SetFaults({silent});
    program.boxes.clear();
    QTest::mouseClick(form.read_button, Qt::LeftButton);
    QVERIFY(finished.wait(kRunWaitMs));
    QCOMPARE(finished.takeFirst().at(0).toInt(), 3);
    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].kind, BoxKind::kError);
    QVERIFY2(form.BarText().contains("no valid answer came in time"), qPrintable(form.BarText()));
  }

  // Modules...: the list fills as the scan reads the slots, a row picked
  // while it fills sets Rack, Position and the file of the module's family,
  // Stop ends the scan at the next slot; nothing is written or logged.
  void modulesListTheCpmAndAPickSetsTheTarget() {
    Program program;
    sim::SimModuleConfig analog;
    analog.rack = 1;
    analog.position = 2;
    analog.ident_text = "ZSIM-AI8 V2.00";
    program.simulator.AddModule(analog);
    const auto image = zentor::testing::PatternImage(300, 9);
    QVERIFY(QDir().mkpath(QString::fromStdString(program.Path("firmware"))));
    zentor::testing::WriteBytes(program.Path("firmware/io16.zpk"),
                                zentor::testing::MakeZpk(image, "ZSIM-IO16", "V1.02"));
    zentor::testing::WriteBytes(program.Path("ai8.zpk"),
                                zentor::testing::MakeZpk(image, "ZSIM-AI8", "V2.00"));
    MainWindow form(program.Env({"/IP", "127.0.0.1", "/ZPK", "other.zpk"}));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.modules_button->text(), QString("Modules..."));
    QCOMPARE(form.modules_button->objectName(), QString("btnModules"));

    // The first message to slot 1:3 holds the scan there.
    program.simulator.on_request = [&program](const sim::ReceivedRequest& request) {
      if (request.slot == 19) program.gate.Close();
    };
    QSignalSpy finished(&form, &MainWindow::ScanFinished);
    QTest::mouseClick(form.modules_button, Qt::LeftButton);
    ModuleDialog* list = form.ModulesDialog();
    QVERIFY(list != nullptr);
    QVERIFY(list->isVisible());
    QVERIFY(!list->isModal());
    QTRY_COMPARE(program.gate.Waiting(), 1);
    QTRY_COMPARE(list->table->rowCount(), 19);
    QVERIFY(AllInputsEnabled(form, false));
    QVERIFY(list->stop_button->isEnabled());
    QCOMPARE(list->table->columnCount(), 6);
    QCOMPARE(list->table->horizontalHeaderItem(4)->text(), QString("Newest file"));
    QCOMPARE(list->status_label->text(),
             QString("Reading the slots of 127.0.0.1:61682: 19 of 81 slots read, 2 modules"));

    const auto click_row = [list](int row) {
      QTableWidgetItem* item = list->table->item(row, 1);
      list->table->scrollToItem(item);
      QTest::mouseClick(list->table->viewport(), Qt::LeftButton, Qt::NoModifier,
                        list->table->visualItemRect(item).center());
    };
    const auto row_texts = [list](int row) {
      QStringList texts;
      for (int column = 0; column < list->table->columnCount(); ++column) {
        texts << list->table->item(row, column)->text();
      }
      return texts;
    };
    QCOMPARE(row_texts(18),
             QStringList({"1:2", "ZSIM-AI8 V2.00", "ZSIM-AI8", "2.00", "ai8.zpk", "the same"}));
    QCOMPARE(row_texts(1), QStringList({"0:1", "(empty)", "", "", "", ""}));
    click_row(18);
    QCOMPARE(form.rack_box->value(), 1);
    QCOMPARE(form.position_box->value(), 2);
    QCOMPARE(form.file_box->currentText(), QString("ai8.zpk"));

    QTest::mouseClick(list->stop_button, Qt::LeftButton);
    program.simulator.on_request = nullptr;
    program.gate.Open();
    QVERIFY(finished.wait(kRunWaitMs));
    QCOMPARE(finished.takeFirst().at(0).toInt(), 130);
    QCOMPARE(list->table->rowCount(), 20);
    QCOMPARE(list->status_label->text(), QString("Stopped: 20 of 81 slots read, 2 modules"));
    QVERIFY(!list->stop_button->isEnabled());
    QVERIFY(AllInputsEnabled(form, true));

    // Again, to its end; a module of a family without a file keeps the file box.
    QTest::mouseClick(form.modules_button, Qt::LeftButton);
    QVERIFY(finished.wait(kRunWaitMs));
    QCOMPARE(finished.takeFirst().at(0).toInt(), 0);
    QCOMPARE(list->table->rowCount(), 81);
    QCOMPARE(list->status_label->text(), QString("127.0.0.1:61682: 81 of 81 slots read, 2 modules"));
    QCOMPARE(form.BarText(), QString("Modules of 127.0.0.1:61682: 2 in 81 slots"));
    click_row(0);
    QCOMPARE(row_texts(0),
             QStringList({"0:0", "ZSIM-IO16 V1.00", "ZSIM-IO16", "1.00", "io16.zpk", "older"}));
    QCOMPARE(form.rack_box->value(), 0);
    QCOMPARE(form.position_box->value(), 0);
    QCOMPARE(form.file_box->currentText(), QString("io16.zpk"));
    click_row(80);
    QCOMPARE(form.rack_box->value(), 4);
    QCOMPARE(form.position_box->value(), 16);
    QCOMPARE(form.file_box->currentText(), QString("io16.zpk"));

    QCOMPARE(program.module.blocks_written(), 0u);
    QVERIFY(program.simulator.control_words().empty());
    QVERIFY(program.LogLines().empty());
    QCOMPARE(form.LastExitCode(), 0);
    // Closing the list while the scan opens the link stops it before its
    // first slot.
    program.gate.Close();
    QTest::mouseClick(form.modules_button, Qt::LeftButton);
    QVERIFY(list->isVisible());
    QTRY_COMPARE(program.gate.Waiting(), 2);
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(!list->isVisible());
    program.gate.Open();
    QVERIFY(finished.wait(kRunWaitMs));
    QCOMPARE(finished.takeFirst().at(0).toInt(), 130);
    QCOMPARE(list->table->rowCount(), 0);
  }

  // A change of the target empties the bar: its text named the module of the
  // last run, which the controls no longer show.
  void barClearsWhenTheTargetChanges() {
    Program program;
    MainWindow form(program.Env({"/IP", "127.0.0.1"}));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const int rack = form.rack_box->value();
    const int position = form.position_box->value();
    const QString port = form.port_edit->text();
    struct Change {
      const char* name;
      std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"address", [&] { QTest::keyClicks(form.address_box->lineEdit(), "1"); }},
        {"port", [&] { QTest::keyClicks(form.port_edit, "1"); }},
        {"use port", [&] { QTest::mouseClick(form.use_port_box, Qt::LeftButton); }},
        {"rack", [&] { QTest::keyClick(form.rack_box, Qt::Key_Up); }},
        {"position", [&] { QTest::keyClick(form.position_box, Qt::Key_Up); }},
    };
    QSignalSpy finished(&form, &MainWindow::ReadFinished);
    for (const Change& change : changes) {
      form.address_box->setEditText("127.0.0.1");
      form.port_edit->setText(port);
      form.use_port_box->setChecked(false);
      form.rack_box->setValue(rack);
      form.position_box->setValue(position);
      QTest::mouseClick(form.read_button, Qt::LeftButton);
      QVERIFY(finished.wait(kRunWaitMs));
      finished.clear();
      QVERIFY2(form.BarText().startsWith("Module "), qPrintable(form.BarText()));
      change.make();
      QVERIFY2(form.BarText().isEmpty(), change.name);
      QCOMPARE(form.progress_bar->value(), 0);
    }
  }

  // The wheel over a spin box or a list that has no focus changes nothing:
  // it is taken only once the control has the focus.
  void wheelNeedsTheFocus() {
    Program program;
    MainWindow form(program.Env());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.address_box->addItem("127.0.0.5");
    form.address_box->addItem("127.0.0.6");
    form.address_box->setCurrentIndex(0);
    form.rack_box->setValue(2);
    form.position_box->setValue(2);
    const auto wheel_up = [](QWidget* control) {
      const QPointF centre(control->width() / 2.0, control->height() / 2.0);
      QWheelEvent event(centre, control->mapToGlobal(centre), QPoint(), QPoint(0, 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(control, &event);
    };
    form.file_box->setFocus();
    QTRY_VERIFY(form.file_box->hasFocus());
    wheel_up(form.rack_box);
    wheel_up(form.position_box);
    wheel_up(form.address_box);
    QCOMPARE(form.rack_box->value(), 2);
    QCOMPARE(form.position_box->value(), 2);
    QCOMPARE(form.address_box->currentIndex(), 0);
    QVERIFY(form.file_box->hasFocus());
    for (QWidget* control : {static_cast<QWidget*>(form.rack_box),
                             static_cast<QWidget*>(form.position_box),
                             static_cast<QWidget*>(form.address_box), static_cast<QWidget*>(form.file_box)}) {
      QCOMPARE(control->focusPolicy(), Qt::StrongFocus);
    }
    // With the focus the wheel steps as usual.
    form.rack_box->setFocus();
    QTRY_VERIFY(form.rack_box->hasFocus());
    wheel_up(form.rack_box);
    QCOMPARE(form.rack_box->value(), 3);
  }

  // The file dialog lists *.zpk files and starts in the firmware folder; the
  // file picked there shows in the box by its bare name.
  void browseStartsInTheFirmwareFolder() {
    Program program;
    QDir(program.dir.path()).mkdir("firmware");
    WriteFile(program.Path("firmware/io16.zpk"), "x");
    MainWindow form(program.Env());
    form.show();
    QVERIFY(form.file_box->currentText().isEmpty());
    QString folder;
    QStringList filters;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      folder = dialog->directory().absolutePath();
      filters = dialog->nameFilters();
      dialog->selectFile(program.dir.path() + "/firmware/io16.zpk");
      QMetaObject::invokeMethod(dialog, "accept");
    });
    QTest::mouseClick(form.browse_button, Qt::LeftButton);
    QCOMPARE(folder, QDir(program.dir.path() + "/firmware").absolutePath());
    QCOMPARE(filters, QStringList({"Firmware files (*.zpk)"}));
    QCOMPARE(form.file_box->currentText(), QString("io16.zpk"));
  }

  // Values that are no UTF-8 text (a Latin-1 file name, an address history
  // line written by another program) go through the window byte for byte:
  // opening and closing it leaves them as they were, not U+FFFD.
  void eightBitValuesSurviveOpeningAndClosing() {
    Program program;
    const std::string file = "caf\xe9 \xff.zpk";
    WriteFile(program.Path("zentor.ini"),
              "[SETUP]\nLastFile=" + file + "\nLastIP=h\xf6st\n[LastIP]\n0=r\xe4" "ck\n");
    {
      MainWindow form(program.Env());
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      QVERIFY(form.close());
    }
    const auto lines = Lines(ReadFile(program.Path("zentor.ini")));
    for (const std::string& line : {"LastFile=" + file, std::string("LastIP=h\xf6st"),
                                   std::string("0=r\xe4" "ck")}) {
      QVERIFY2(std::find(lines.begin(), lines.end(), line) != lines.end(), line.c_str());
    }
    // A file so named, given on the command line, is the one the run reads.
    program.WriteImageFile(file, zentor::testing::PatternImage(300, 5));
    MainWindow form(program.Env({"/ZPK", file, "/IP", "127.0.0.1"}));
    form.show();
    QCOMPARE(FlashAndWait(form), 0);
    QCOMPARE(program.LogLines()[3], program.Path(file));
  }

  // The conversion between the core's bytes and the window's strings: UTF-8
  // characters become characters, every other byte a code unit of its own,
  // and both come back unchanged.
  void localBytesRoundTrip_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("fw.zpk") << QString("fw.zpk");
    QTest::newRow("utf-8, two to four bytes")
        << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << QString::fromUtf8("\u00e9\u20ac\U0001F600");
    QTest::newRow("latin-1") << QByteArray("caf\xe9") << QString("caf") + QChar(0xDCE9);
    QTest::newRow("lead byte cut short")
        << QByteArray("a\xe2\x82") << QString("a") + QChar(0xDCE2) + QChar(0xDC82);
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QString() + QChar(0xDCC0) + QChar(0xDCAF);
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80") << QString() + QChar(0xDCED) + QChar(0xDCA0) + QChar(0xDC80);
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80")
        << QString() + QChar(0xDCF4) + QChar(0xDC90) + QChar(0xDC80) + QChar(0xDC80);
    QTest::newRow("nul kept") << QByteArray("a\0b", 3) << QString(QStringView(u"a\0b", 3).toString());
  }

  void localBytesRoundTrip() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const std::string raw(bytes.constData(), static_cast<size_t>(bytes.size()));
    QCOMPARE(FromLocalBytes(raw), text);
    QCOMPARE(ToLocalBytes(text), raw);
  }

  // An interrupt of the program while a run waits: the run stops at its next
  // safe point (exit code 130, "interrupted" in the log, no module message),
  // then the window closes and saves the settings.
  void interruptStopsTheRunAndCloses() {
    Program program;
    program.WriteImageFile("fw.zpk", zentor::testing::PatternImage(650, 9));
    MainWindow form(program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"}));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    program.gate.Close();
    QSignalSpy finished(&form, &MainWindow::RunFinished);
    QTest::mouseClick(form.flash_button, Qt::LeftButton);
    QTRY_COMPARE(program.gate.Waiting(), 1);
    form.Interrupt();
    QVERIFY(form.isVisible());
    program.gate.Open();
    QVERIFY(finished.wait(kRunWaitMs));
    QCOMPARE(finished.takeFirst().at(0).toInt(), 130);
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(program.module.messages_received(), 0u);
    const auto lines = program.LogLines();
    QVERIFY(std::find(lines.begin(), lines.end(), "result : Firmware write failed") != lines.end());
    QVERIFY(std::find(lines.begin(), lines.end(), "reason : interrupted") != lines.end());
    QVERIFY(ReadFile(program.Path("zentor.ini")).find("LastFile=fw.zpk") != std::string::npos);
    // No further run starts.
    form.OnFlashButton();
    QVERIFY(!form.RunInProgress());
  }

  void settingsSavedOnClose() {
    Program program;
    WriteFile(program.Path("zentor.ini"), "[Mine]\nKeep=1\n[LastIP]\n0=127.0.0.3\n");
    MainWindow form(program.Env());
    form.rack_box->setValue(3);
    form.position_box->setValue(9);
    form.use_port_box->setChecked(true);
    form.port_edit->setText("port?");
    form.file_box->setEditText("x.zpk");
    form.address_box->setEditText("127.0.0.4");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Escape does not end the program behind the closing handler's back.
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    QVERIFY(form.close());
    const auto lines = Lines(ReadFile(program.Path("zentor.ini")));
    for (const char* line :
         {"[Mine]", "Keep=1", "[LastIP]", "0=127.0.0.3", "LastRACK=3", "LastPOS=9",
          "LastPort=port?", "UsePort=1", "LastFile=x.zpk", "LastIP=127.0.0.4"}) {
      QVERIFY2(std::find(lines.begin(), lines.end(), line) != lines.end(), line);
    }
  }

  void settingsSaveFailureStillCloses() {
    Program program;
    QDir(program.dir.path()).mkdir("zentor.ini");
    MainWindow form(program.Env());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].kind, BoxKind::kError);
    QVERIFY(program.boxes[0].text.find("zentor.ini") != std::string::npos);
  }

  void logDateTimeInTheLocale() {
    // The locale's short date and long time, without the time zone.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QString us = FormatLogDateTime(when, QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY2(QRegularExpression("^3/5/24 2:07:09\\sPM$").match(us).hasMatch(), qPrintable(us));
    QCOMPARE(FormatLogDateTime(when, QLocale(QLocale::German, QLocale::Germany)),
             QString("05.03.24 14:07:09"));
  }

  void realBoxesAreTopmostAndOwned() {
    Program program;
    MainWindow form(program.Env());
    DialogBoxes dialogs(&form);
    struct Seen {
      QString title, text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      bool on_top = false;
      QWidget* owner = nullptr;
      int buttons = 0;
      QMessageBox::StandardButton default_button = QMessageBox::NoButton;
      bool fixed_pitch = false;
      bool example_on_one_line = false;
    };
    const auto answer = [](Seen* seen, QMessageBox::StandardButton button) {
      QTimer::singleShot(0, [seen, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        seen->owner = box->parentWidget();
        seen->buttons = static_cast<int>(box->buttons().size());
        if (box->defaultButton() != nullptr) {
          seen->default_button = box->standardButton(box->defaultButton());
        }
        if (auto* label = box->findChild<QLabel*>("Message")) {
          seen->fixed_pitch = QFontInfo(label->font()).fixedPitch();
          const QString example = box->text().section('\n', -1);
          seen->example_on_one_line =
              label->width() >= QFontMetrics(label->font()).horizontalAdvance(example);
        }
        if (button == QMessageBox::NoButton) {
          QTest::keyClick(box, Qt::Key_Return);  // Enter, as a user in a hurry would
        } else {
          box->button(button)->click();
        }
      });
    };
    Seen error;
    answer(&error, QMessageBox::Ok);
    QVERIFY(dialogs.Show({BoxKind::kError, "File not exists.", kCaption}));
    Seen question;
    answer(&question, QMessageBox::NoButton);
    QVERIFY2(!dialogs.Show({BoxKind::kConfirmation, "Flash new version?", kCaption}),
             "Enter answers No");
    Seen help;
    answer(&help, QMessageBox::Ok);
    QVERIFY(dialogs.Show({BoxKind::kHelp, HelpText(), kCaption}));
    // A question for a file that looks meant for another module warns.
    Seen warned;
    answer(&warned, QMessageBox::Yes);
    BoxRequest warning{BoxKind::kConfirmation, "Flash new version?", kCaption};
    warning.warning = true;
    QVERIFY(dialogs.Show(warning));
    QCOMPARE(warned.icon, QMessageBox::Warning);
    QCOMPARE(warned.buttons, 2);

    QCOMPARE(error.title, QString(kCaption));
    QCOMPARE(error.text, QString("File not exists."));
    QCOMPARE(error.icon, QMessageBox::Critical);
    QVERIFY(error.on_top);
    QCOMPARE(error.owner, &form);
    QCOMPARE(error.buttons, 1);
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(question.buttons, 2);
    QCOMPARE(question.default_button, QMessageBox::No);
    QCOMPARE(warned.default_button, QMessageBox::No);
    // The help's columns line up in a fixed-width font, its example on one line.
    QVERIFY(help.fixed_pitch);
    QVERIFY(help.example_on_one_line);
    QVERIFY(!error.fixed_pitch);
    QCOMPARE(help.icon, QMessageBox::NoIcon);
    QCOMPARE(help.text, QString::fromStdString(HelpText()));
  }

  void messageDialogButtonsBelowALongText() {
    QString text;
    for (int i = 0; i < 40; ++i) text += QString("line %1 of a long message text\n").arg(i);
    auto dialog =
        MakeMessageDialog(text, DialogType::kConfirmation, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(dialog->icon(), QMessageBox::Question);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto* label = dialog->findChild<QLabel*>("Message");
    QVERIFY(label != nullptr);
    const int label_top = label->mapTo(dialog.get(), QPoint(0, 0)).y();
    const int label_bottom = label_top + label->height();
    QCOMPARE(dialog->buttons().size(), 2);
    for (QAbstractButton* button : dialog->buttons()) {
      const int top = button->mapTo(dialog.get(), QPoint(0, 0)).y();
      QVERIFY(top >= label_bottom);
      QVERIFY(dialog->height() >= top + button->height());
    }
    QVERIFY(label->height() >= label->fontMetrics().height() * 40);
    dialog->close();
  }
};

QTEST_MAIN(WindowTest)
#include "shell_window_test.moc"
