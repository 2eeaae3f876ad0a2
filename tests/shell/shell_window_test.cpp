// The window on the offscreen platform: designed values, ranges, tab order,
// the FLASH handler's checks and a whole run against the in-process
// simulator, the guard against a second run, and the window helpers. Every
// box is answered by the test through the box hook.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_link_services.h"
#include "platform/system_clock.h"
#include "platform/udp_socket.h"
#include "shell/command_line.h"
#include "shell/frm_zentor.h"
#include "shell/log_text.h"
#include "shell/version_info.h"
#include "shell/window_helpers.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "tests/shell/zpk_fixture.h"
#include "tests/support/fake_clock.h"

using namespace zentor;
using zentor::testing::FakeClock;

namespace {

constexpr char kCaption[] = "Zentor {ver. 1.0.3.16}";
constexpr char kStars[] = "********************************************************";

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

// A real UDP socket whose waits move the fake clock instead of sleeping.
class FakeTimeSocket final : public DatagramSocket {
 public:
  explicit FakeTimeSocket(FakeClock& clock) : clock_(clock) {}
  int Open() override { return real_.Open(); }
  int SetNonBlocking() override { return real_.SetNonBlocking(); }
  int Connect(const char* ipv4_text, uint16_t port) override {
    return real_.Connect(ipv4_text, port);
  }
  int PendingBytes(uint32_t* count) override { return real_.PendingBytes(count); }
  int Send(const uint8_t* data, size_t length) override { return real_.Send(data, length); }
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override {
    return real_.Receive(buffer, capacity, received);
  }
  void WaitReadable(std::chrono::milliseconds timeout) override { clock_.Sleep(timeout); }
  void Close() override { real_.Close(); }

 private:
  PosixDatagramSocket real_;
  FakeClock& clock_;
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  // One program folder with its version record, log and run state.
  struct Program {
    QTemporaryDir dir;
    RunState state;
    FakeClock clock{1000};
    std::vector<BoxRequest> boxes;
    bool confirm_answer = true;

    Program() {
      const VersionRecordBytes record =
          MakeVersionRecord(1, 0, 3, 16, "Tool for write new firmware", "Zentor.exe", "Zentor.exe",
                            "Zentor", "1.0.3.16");
      WriteFile(ProgramPath(),
                "\x7f"
                "ELF" +
                    std::string(300, '\0') + std::string(record.begin(), record.end()));
      state.LogFile.Open(Path("zentor.log"));
      SetBoxHook([this](const BoxRequest& request) {
        boxes.push_back(request);
        return request.kind == BoxKind::kConfirmation ? confirm_answer : true;
      });
    }
    ~Program() { SetBoxHook(nullptr); }

    std::string Path(const std::string& name) const {
      return dir.path().toStdString() + "/" + name;
    }
    std::string ProgramPath() const { return Path("zentor"); }
    std::vector<std::string> LogLines() {
      state.LogFile.Flush();
      return Lines(ReadFile(Path("zentor.log")));
    }
    TfrmZentorEnv Env(std::vector<std::string> arguments = {}) {
      TfrmZentorEnv env;
      env.program_path = ProgramPath();
      // The places of a portable folder.
      env.settings_path = Path("zentor.ini");
      env.firmware_folders = {Path(""), Path("firmware/")};
      env.arguments = {ProgramPath()};
      env.arguments.insert(env.arguments.end(), arguments.begin(), arguments.end());
      env.state = &state;
      env.clock = &clock;
      env.link_services = PosixLinkServices();
      env.link_services.clock = &clock;
      return env;
    }
  };

  // A simulated CPM with one module at rack 0, position 0.
  struct Cpm {
    sim::CpmSimulator simulator;
    sim::SimModule* module;
    explicit Cpm(Clock& clock, sim::CpmConfig config = {})
        : simulator(std::move(config), clock), module(&simulator.AddModule({})) {}
  };

  static void UseCpm(TfrmZentorEnv& env, Cpm& cpm, FakeClock& clock) {
    env.link_services.make_socket = sim::InProcessSocketFactory(cpm.simulator, clock);
  }

  static std::string WriteImageFile(Program& program, const std::string& name, size_t size) {
    const auto image = zentor::testing::PatternImage(size, 7);
    zentor::testing::WriteBytes(program.Path(name),
                                zentor::testing::MakeZpk(image, "  TEST IO ", "V1.02"));
    return program.Path(name);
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
    TfrmZentor form(program.Env());
    QCOMPARE(form.windowTitle(), QString(kCaption));
    QCOMPARE(form.size(), QSize(424, 193));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.font().pointSize(), 8);

    struct Box {
      QWidget* widget;
      QWidget* parent;
      QRect rect;
    };
    for (const Box& b : {Box{form.grpConnect, &form, {8, 8, 249, 81}},
                         Box{form.lblIPAdresa, form.grpConnect, {8, 24, 121, 21}},
                         Box{form.edtIPAdresa, form.grpConnect, {128, 24, 113, 21}},
                         Box{form.chkPort, form.grpConnect, {8, 48, 121, 21}},
                         Box{form.edtPort, form.grpConnect, {128, 48, 113, 21}},
                         Box{form.grpModule, &form, {264, 8, 153, 81}},
                         Box{form.lblRack, form.grpModule, {8, 24, 57, 21}},
                         Box{form.lblPosition, form.grpModule, {8, 48, 57, 21}},
                         Box{form.sedtRack, form.grpModule, {72, 24, 73, 21}},
                         Box{form.sedtPosition, form.grpModule, {72, 48, 73, 21}},
                         Box{form.btnFlash, &form, {264, 160, 153, 25}},
                         Box{form.pbProgress, &form, {8, 128, 409, 25}},
                         Box{form.cbbFlashFile, &form, {8, 96, 409, 21}}}) {
      QCOMPARE(b.widget->parentWidget(), b.parent);
      QCOMPARE(b.widget->geometry(), b.rect);
    }
    QCOMPARE(form.grpConnect->title(), QString("Communication parameters - CPM"));
    QCOMPARE(form.grpModule->title(), QString("Module parameters"));
    QCOMPARE(form.lblIPAdresa->text(), QString("IP address"));
    QCOMPARE(form.lblRack->text(), QString("Rack"));
    QCOMPARE(form.lblPosition->text(), QString("Position"));
    QVERIFY(form.lblRack->alignment() & Qt::AlignVCenter);
    QCOMPARE(form.chkPort->text(), QString("Use port"));
    QCOMPARE(form.btnFlash->text(), QString("FLASH"));
    QCOMPARE(form.sedtRack->minimum(), 0);
    QCOMPARE(form.sedtRack->maximum(), 4);
    QCOMPARE(form.sedtPosition->minimum(), 0);
    QCOMPARE(form.sedtPosition->maximum(), 16);
    QCOMPARE(form.edtIPAdresa->maxVisibleItems(), 10);
    QVERIFY(form.edtIPAdresa->isEditable());
    QVERIFY(form.cbbFlashFile->isEditable());

    // Without a settings file: the designed address, rack and position 0 (the
    // designed position 2 is replaced), port 61682 unchecked, empty file box.
    QCOMPARE(form.edtIPAdresa->currentText(), QString(kFactoryDefaultIp));
    QCOMPARE(form.edtIPAdresa->count(), 0);
    QCOMPARE(form.sedtRack->value(), 0);
    QCOMPARE(form.sedtPosition->value(), 0);
    QCOMPARE(form.edtPort->text(), QString("61682"));
    QVERIFY(!form.chkPort->isChecked());
    QCOMPARE(form.cbbFlashFile->currentText(), QString());
    QVERIFY(program.boxes.empty());
    QCOMPARE(program.state.AutomatMode, false);
  }

  void centredBeforeItOpens() {
    // Boxes that start-up shows before the window opens stand over it, so it
    // is centred on the screen from the start, and stays so when it opens.
    Program program;
    TfrmZentor form(program.Env());
    const QPoint middle = form.screen()->availableGeometry().center();
    QVERIFY((form.geometry().center() - middle).manhattanLength() <= 2);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY((form.frameGeometry().center() - middle).manhattanLength() <= 2);
  }

  void captionWithoutVersionRecord() {
    Program program;
    WriteFile(program.ProgramPath(), "no record here");
    TfrmZentor form(program.Env());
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
    TfrmZentor form(program.Env());
    const QStringList items = Items(form.cbbFlashFile);
    QCOMPARE(items.size(), 5);
    // The program's folder first, then its firmware subfolder; a name in both appears twice.
    QStringList first = items.mid(0, 3);
    QStringList second = items.mid(3);
    first.sort();
    second.sort();
    QCOMPARE(first, QStringList({"B.ZPK", "a.zpk", "both.zpk"}));
    QCOMPARE(second, QStringList({"both.zpk", "c.zpk"}));
    QCOMPARE(form.cbbFlashFile->currentText(), QString("elsewhere/last.zpk"));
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
    TfrmZentor form(program.Env(args));
    QCOMPARE(form.sedtRack->value(), rack);
    QCOMPARE(form.sedtPosition->value(), position);
    // Typing a value out of range ends at the nearest bound as well.
    form.sedtRack->setValue(99);
    QCOMPARE(form.sedtRack->value(), 4);
  }

  void commandLineFillsTheWindow() {
    Program program;
    WriteFile(program.Path("zentor.ini"),
              "[SETUP]\nLastIP=127.0.0.5\nLastFile=old.zpk\nLastPort=1\n[LastIP]\n0=127.0.0.5\n");
    // /AUTOMAT before the fourth counted switch: the window starts interactively.
    TfrmZentor form(program.Env({"/zpk", "New.zpk", "/IP", "127.0.0.9", "/PORT", "4000", "/RACK",
                                 "2", "/AUTOMAT", "/POS", "3"}));
    QCOMPARE(program.state.AutomatMode, false);
    QCOMPARE(form.cbbFlashFile->currentText(), QString("New.zpk"));
    QCOMPARE(form.edtIPAdresa->currentText(), QString("127.0.0.9"));
    QCOMPARE(Items(form.edtIPAdresa), QStringList({"127.0.0.5"}));
    QCOMPARE(form.edtPort->text(), QString("4000"));
    QVERIFY(form.chkPort->isChecked());
    QCOMPARE(form.sedtRack->value(), 2);
    QCOMPARE(form.sedtPosition->value(), 3);
    QVERIFY(program.LogLines().empty());
  }

  void helpBoxes() {
    Program program;
    TfrmZentor form(program.Env({"/?", "help", "/HELP"}));
    QCOMPARE(program.boxes.size(), size_t{2});
    for (const BoxRequest& box : program.boxes) {
      QCOMPARE(box.kind, BoxKind::kHelp);
      QCOMPARE(box.text, HelpText());
      QCOMPARE(box.caption, std::string(kCaption));
    }
  }

  void tabOrder() {
    Program program;
    TfrmZentor form(program.Env());
    const QList<QWidget*> controls = {form.edtIPAdresa, form.chkPort,      form.edtPort,
                                      form.sedtRack,    form.sedtPosition, form.btnFlash,
                                      form.pbProgress,  form.cbbFlashFile};
    // Walk the focus chain once round, naming each control that takes Tab focus.
    QList<QWidget*> order;
    QWidget* w = form.edtIPAdresa;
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
    QCOMPARE(order, QList<QWidget*>({form.edtIPAdresa, form.chkPort, form.edtPort, form.sedtRack,
                                     form.sedtPosition, form.btnFlash, form.cbbFlashFile}));
    QCOMPARE(form.pbProgress->focusPolicy(), Qt::NoFocus);
  }

  void flashWithMissingFile() {
    Program program;
    TfrmZentor form(program.Env());
    form.cbbFlashFile->setEditText("missing.zpk");
    form.btnFlashClick(form.btnFlash);
    QCOMPARE(program.state.ResultCode, kResultFileMissing);
    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].kind, BoxKind::kError);
    QCOMPARE(program.boxes[0].text, std::string("File not exists."));
    QCOMPARE(program.boxes[0].caption, std::string(kCaption));
    const auto lines = program.LogLines();
    QCOMPARE(lines.size(), size_t{4});
    CheckHeader(lines, 0);
    QCOMPARE(lines[3], std::string("File not exists."));
    QVERIFY(form.btnFlash->isEnabled());
  }

  void emptyFileTextIsMissing() {
    Program program;
    TfrmZentor form(program.Env());
    form.btnFlashClick(nullptr);
    QCOMPARE(program.state.ResultCode, kResultFileMissing);
    QCOMPARE(program.LogLines().back(), std::string("File not exists."));
  }

  void cpmNotReachable() {
    Program program;
    // A loopback port that receives but never answers.
    PosixDatagramSocket silent;
    QCOMPARE(silent.Open(), 0);
    QCOMPARE(silent.Bind("127.0.0.1", 0), 0);
    const uint16_t port = silent.LocalPort();
    QVERIFY(port != 0);
    WriteImageFile(program, "fw.zpk", 300);

    TfrmZentorEnv env = program.Env();
    FakeClock& clock = program.clock;
    env.link_services.make_socket = [&clock] { return std::make_unique<FakeTimeSocket>(clock); };
    TfrmZentor form(std::move(env));
    form.cbbFlashFile->setEditText("fw.zpk");
    form.edtIPAdresa->setEditText("127.0.0.1");
    form.chkPort->setChecked(true);
    form.edtPort->setText(QString::number(port));
    form.btnFlashClick(form.btnFlash);

    QCOMPARE(program.state.ResultCode, kResultCpmNotReachable);
    QCOMPARE(form.edtIPAdresa->count(), 0);
    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].text, std::string("PLC not connected. Check IP adress."));
    const auto lines = program.LogLines();
    QCOMPARE(lines.size(), size_t{5});
    CheckHeader(lines, 0);
    QCOMPARE(lines[3], program.Path("fw.zpk"));
    QCOMPARE(lines[4], std::string("PLC not connected. Check IP adress."));
    // The requests reached the port, and the retries' waits went by on the fake clock.
    uint32_t pending = 0;
    QCOMPARE(silent.PendingBytes(&pending), 0);
    QVERIFY(pending > 0);
    QVERIFY(clock.TotalSlept() >= std::chrono::milliseconds(4000));
  }

  void cpmNotReady() {
    Program program;
    sim::CpmConfig config;
    config.faults.push_back(sim::FaultRule{sim::FaultKind::kDropRequest, 0x01});
    Cpm cpm(program.clock, config);
    WriteImageFile(program, "fw.zpk", 300);
    TfrmZentorEnv env = program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
    UseCpm(env, cpm, program.clock);
    TfrmZentor form(std::move(env));
    form.btnFlashClick(form.btnFlash);

    QCOMPARE(program.state.ResultCode, kResultCpmNotReady);
    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].kind, BoxKind::kError);
    QCOMPARE(program.boxes[0].text,
             std::string("PLC connected, but not init. Close all connections with PLC."));
    const auto lines = program.LogLines();
    QCOMPARE(lines.size(), size_t{5});
    QCOMPARE(lines[4], std::string("PLC connected, but not init. Close all connections with PLC."));
    // The link opened, so the address joined the history.
    QCOMPARE(Items(form.edtIPAdresa), QStringList({"127.0.0.1"}));
    QVERIFY(cpm.module->blocks_written() == 0);
  }

  void successfulRun() {
    Program program;
    Cpm cpm(program.clock);
    WriteImageFile(program, "fw.zpk", 450);
    const auto image = zentor::testing::PatternImage(450, 7);
    WriteFile(program.Path("zentor.ini"), "[LastIP]\n0=127.0.0.7\n");
    TfrmZentorEnv env = program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
    UseCpm(env, cpm, program.clock);
    TfrmZentor form(std::move(env));
    program.state.ResultCode = kResultCpmNotReachable;  // a failed run before
    form.btnFlashClick(form.btnFlash);

    QCOMPARE(program.state.ResultCode, kResultOk);
    const auto memory = cpm.module->memory();
    QVERIFY(memory.size() >= image.size());
    QVERIFY(std::equal(image.begin(), image.end(), memory.begin()));
    QVERIFY(cpm.module->closing_write_received());
    QCOMPARE(Items(form.edtIPAdresa), QStringList({"127.0.0.7", "127.0.0.1"}));
    QCOMPARE(form.edtIPAdresa->currentText(), QString("127.0.0.1"));
    QVERIFY(form.pbProgress->isHidden());
    QCOMPARE(form.pbProgress->maximum(), 3);
    QCOMPARE(form.pbProgress->value(), 3);

    QCOMPARE(program.boxes.size(), size_t{2});
    QCOMPARE(program.boxes[0].kind, BoxKind::kConfirmation);
    QVERIFY(program.boxes[0].text.find("TEST IO V1.02") != std::string::npos);
    QCOMPARE(program.boxes[1].kind, BoxKind::kInformation);
    QCOMPARE(program.boxes[1].text, std::string("Firmware write successful"));
    QCOMPARE(program.boxes[1].caption, std::string(kCaption));

    const auto lines = program.LogLines();
    QCOMPARE(lines.size(), size_t{7});
    CheckHeader(lines, 0);
    QCOMPARE(lines[3], program.Path("fw.zpk"));
    QCOMPARE(lines[4], std::string("module : ZSIM-IO16 V1.00 "));
    QCOMPARE(lines[5], std::string("file   : TEST IO V1.02"));
    QCOMPARE(lines[6], std::string("result : Firmware write successful"));

    // A second run to the same address adds it no second time.
    form.btnFlashClick(form.btnFlash);
    QCOMPARE(program.state.ResultCode, kResultOk);
    QCOMPARE(Items(form.edtIPAdresa), QStringList({"127.0.0.7", "127.0.0.1"}));
    const auto both = program.LogLines();
    QCOMPARE(both.size(), size_t{14});
    CheckHeader(both, 7);
  }

  void answeringNoWritesNothing() {
    Program program;
    program.confirm_answer = false;
    Cpm cpm(program.clock);
    WriteImageFile(program, "fw.zpk", 450);
    TfrmZentorEnv env = program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
    UseCpm(env, cpm, program.clock);
    TfrmZentor form(std::move(env));
    form.btnFlashClick(form.btnFlash);
    QCOMPARE(program.state.ResultCode, kResultWriteFailed);
    QCOMPARE(cpm.module->blocks_written(), 0u);
    QCOMPARE(program.LogLines().back(), std::string("result : Firmware write failed"));
  }

  void secondClickAndCloseDuringARun() {
    Program program;
    Cpm cpm(program.clock);
    WriteImageFile(program, "fw.zpk", 1000);
    TfrmZentorEnv env = program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1"});
    UseCpm(env, cpm, program.clock);
    TfrmZentor form(std::move(env));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    bool tried = false;
    bool button_was_enabled = true;
    bool visible_after_close = false;
    program.clock.on_sleep = [&](std::chrono::milliseconds) {
      if (tried || cpm.module->blocks_written() == 0) return;
      tried = true;
      button_was_enabled = form.btnFlash->isEnabled();
      // Both ways a second run could start: a click and a direct call.
      QTest::mouseClick(form.btnFlash, Qt::LeftButton);
      form.btnFlash->click();
      form.btnFlashClick(form.btnFlash);
      form.close();
      visible_after_close = form.isVisible();
    };
    QTest::mouseClick(form.btnFlash, Qt::LeftButton);
    program.clock.on_sleep = nullptr;

    QVERIFY(tried);
    QVERIFY(!button_was_enabled);
    QVERIFY(visible_after_close);
    QCOMPARE(program.state.ResultCode, kResultOk);
    QCOMPARE(cpm.module->blocks_written(), 5u);
    QCOMPARE(cpm.module->closing_writes(), 1u);
    const auto lines = program.LogLines();
    QCOMPARE(std::count(lines.begin(), lines.end(), std::string(kStars)), 1);
    // The close asked for during the run happens once it has ended, with the save.
    QVERIFY(form.btnFlash->isEnabled());
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(ReadFile(program.Path("zentor.ini")).find("0=127.0.0.1") != std::string::npos);
  }

  void unattendedRunAtConstruction() {
    Program program;
    Cpm cpm(program.clock);
    WriteImageFile(program, "fw.zpk", 250);
    TfrmZentorEnv env =
        program.Env({"/ZPK", "fw.zpk", "/IP", "127.0.0.1", "/RACK", "0", "/POS", "0", "/AUTOMAT"});
    UseCpm(env, cpm, program.clock);
    TfrmZentor form(std::move(env));
    QVERIFY(program.state.AutomatMode);
    QCOMPARE(program.state.ResultCode, kResultOk);
    QVERIFY(program.boxes.empty());
    QCOMPARE(cpm.module->blocks_written(), 2u);
    QCOMPARE(program.LogLines().size(), size_t{7});
    QVERIFY(!form.isVisible());
    QVERIFY(!QFile::exists(QString::fromStdString(program.Path("zentor.ini"))));
  }

  void unattendedErrorBoxIsShown() {
    Program program;
    TfrmZentor form(program.Env(
        {"/ZPK", "none.zpk", "/IP", "127.0.0.1", "/RACK", "0", "/POS", "0", "/AUTOMAT"}));
    QCOMPARE(program.state.ResultCode, kResultFileMissing);
    QCOMPARE(program.boxes.size(), size_t{1});
    QCOMPARE(program.boxes[0].text, std::string("File not exists."));
  }

  void settingsSavedOnClose() {
    Program program;
    WriteFile(program.Path("zentor.ini"), "[Mine]\nKeep=1\n[LastIP]\n0=127.0.0.3\n");
    TfrmZentor form(program.Env());
    form.sedtRack->setValue(3);
    form.sedtPosition->setValue(9);
    form.chkPort->setChecked(true);
    form.edtPort->setText("port?");
    form.cbbFlashFile->setEditText("x.zpk");
    form.edtIPAdresa->setEditText("127.0.0.4");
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
    TfrmZentor form(program.Env());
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

  void waitProcessingMessagesUsesTheTickCount() {
    FakeClock zero(5000);
    ::zentor::WaitProcessingMessages(0, zero);
    QVERIFY(zero.sleeps.empty());
    // Shortly before the 32-bit tick count wraps the wait still lasts its time.
    FakeClock wrapping(0xFFFFFF00u);
    ::zentor::WaitProcessingMessages(1000, wrapping);
    QCOMPARE(wrapping.TotalSlept(), std::chrono::milliseconds(1000));
    QCOMPARE(wrapping.TickCount(), 0xFFFFFF00u + 1000u);
  }

  void waitProcessingMessagesHandlesEventsWithoutSpinning() {
    bool fired = false;
    QTimer::singleShot(20, [&fired] { fired = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    const std::clock_t cpu_before = std::clock();
    ::zentor::WaitProcessingMessages(300, SystemClock());
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    QVERIFY(fired);
    QVERIFY(elapsed.elapsed() >= 299);
    QVERIFY2(cpu_ms < 150.0, qPrintable(QString::number(cpu_ms)));
  }

  void realBoxesAreTopmostAndOwned() {
    Program program;
    TfrmZentor form(program.Env());
    const BoxHook saved = SetBoxHook(nullptr);
    struct Seen {
      QString title, text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      bool on_top = false;
      QWidget* owner = nullptr;
      int buttons = 0;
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
        box->button(button)->click();
      });
    };
    Seen error;
    answer(&error, QMessageBox::Ok);
    QVERIFY(ShowBox(&form, {BoxKind::kError, "File not exists.", kCaption}));
    Seen question;
    answer(&question, QMessageBox::No);
    QVERIFY(!ShowBox(&form, {BoxKind::kConfirmation, "Flash new version?", kCaption}));
    Seen help;
    answer(&help, QMessageBox::Ok);
    QVERIFY(ShowBox(&form, {BoxKind::kHelp, HelpText(), kCaption}));
    SetBoxHook(saved);

    QCOMPARE(error.title, QString(kCaption));
    QCOMPARE(error.text, QString("File not exists."));
    QCOMPARE(error.icon, QMessageBox::Critical);
    QVERIFY(error.on_top);
    QCOMPARE(error.owner, &form);
    QCOMPARE(error.buttons, 1);
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(question.buttons, 2);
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
#include "platform/system_clock.h"
