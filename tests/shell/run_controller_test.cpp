// The windows' run controller against a fake surface: the test's thread is
// the window's thread and carries out what the run posts to it, so each test
// decides when the window takes the run's calls. The runs go to the
// in-process simulator on an injected clock.

#include "shell/run_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "tests/shell/zpk_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gated_socket.h"
#include "tests/support/test_files.h"
#include "update/flash_session.h"
#include "update/run_history.h"
#include "tests/support/throwing_socket.h"

namespace zentor {
namespace {

using testing::FakeClock;
using testing::Gate;
using testing::GatedSocket;
using testing::ThrowingSocket;

constexpr char kCaption[] = "Zentor {ver. 1.0.3.16}";
// How long the window waits for a run that should end by itself.
constexpr auto kRunWait = std::chrono::seconds(20);
constexpr auto kPollWait = std::chrono::milliseconds(5);

// A window as the controller sees it: what it was told to show, in order.
class FakeSurface final : public RunSurface {
 public:
  void PostToWindow(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
  }
  // Carries out what was posted, on this thread, until done() holds; false
  // when it does not within kRunWait.
  bool RunPostedUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kRunWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!posted_.wait_for(lock, kPollWait, [this] { return !tasks_.empty(); })) continue;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }
  // Carries out everything posted so far.
  void RunPosted() {
    RunPostedUntil([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return tasks_.empty();
    });
  }

  bool ShowBox(const BoxRequest& request) override {
    OnWindowThread();
    boxes.push_back(request);
    bar_at_box.push_back(bars.empty() ? std::string() : bars.back().text);
    if (on_box) on_box(request);
    return request.kind != BoxKind::kConfirmation || confirm;
  }
  void SetInputsEnabled(bool enabled) override {
    OnWindowThread();
    inputs_enabled = enabled;
  }
  void ShowBar(const RunBar& bar) override {
    OnWindowThread();
    bars.push_back(bar);
  }
  std::vector<std::string> AddressHistory() const override { return history; }
  void AppendToAddressHistory(const std::string& address) override {
    OnWindowThread();
    history.push_back(address);
  }
  void CloseLater() override {
    OnWindowThread();
    events.push_back("close");
  }
  void RunEnded(const RunEnd& end) override {
    OnWindowThread();
    inputs_enabled_at_end = inputs_enabled;
    ends.push_back(end);
    events.push_back("ended");
  }

  void ModuleScanBegins(const ModuleList& list) override {
    OnWindowThread();
    module_events.push_back("begins " + std::to_string(list.rows().size()));
    statuses.push_back(list.StatusText());
  }
  void ModuleRowAdded(const ModuleList& list, size_t index) override {
    OnWindowThread();
    if (index + 1 != list.rows().size()) module_events.push_back("row out of order");
    rows_added.push_back(index);
    statuses.push_back(list.StatusText());
  }
  void ModuleScanEnds(const ModuleList& list) override {
    OnWindowThread();
    module_events.push_back("ends " + std::to_string(list.rows().size()));
    statuses.push_back(list.StatusText());
  }

  bool confirm = true;
  std::function<void(const BoxRequest&)> on_box;
  std::vector<std::string> module_events;
  std::vector<size_t> rows_added;
  std::vector<std::string> statuses;
  bool inputs_enabled = true;
  bool inputs_enabled_at_end = false;
  std::vector<BoxRequest> boxes;
  std::vector<std::string> bar_at_box;
  std::vector<RunBar> bars;
  std::vector<std::string> history;
  std::vector<RunEnd> ends;
  std::vector<std::string> events;
  bool on_window_thread = true;

 private:
  void OnWindowThread() {
    on_window_thread = on_window_thread && std::this_thread::get_id() == window_thread_;
  }

  const std::thread::id window_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// The log in memory; WriteLine raises while armed, as a failing platform
// layer under the log might.
class MemoryLog final : public LogSink {
 public:
  void WriteLine(std::string_view line) override {
    if (throws) throw std::runtime_error("log failed");
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
  }
  void Flush() override {}
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::atomic<bool> throws{false};

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The history's lines in memory.
class HistoryLines final : public LineFile {
 public:
  LineAppendResult AppendLine(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::string Path() const override { return "history"; }
  std::vector<std::string> lines;
};

class RunControllerTest : public ::testing::Test {
 protected:
  RunControllerTest() {
    env_.program_path = dir_.File("zentor");
    env_.settings_path = dir_.File("zentor.ini");
    env_.firmware_folders = {dir_.File("")};
    env_.log = &log_;
    env_.clock = &clock_;
    env_.local_time = [] { return std::string("05.03.24 14:07:09"); };
    env_.link_services.clock = &clock_;
    auto factory = sim::InProcessSocketFactory(simulator_, clock_);
    env_.link_services.make_socket = [this, factory]() -> std::unique_ptr<DatagramSocket> {
      return std::make_unique<GatedSocket>(
          std::make_unique<ThrowingSocket>(factory(), throw_on_send_), gate_);
    };
    values_.ip_address = "127.0.0.1";
    values_.flash_file = "fw.zpk";
  }

  void WriteImage(const std::vector<uint8_t>& image) {
    testing::WriteBytes(dir_.File("fw.zpk"), testing::MakeZpk(image, "ZSIM-IO16", "V1.02"));
    // Once written, the module reports the file's firmware.
    module_.config().ident_after = "ZSIM-IO16 V1.02";
  }
  // Starts a run and carries out what it posts until it has ended.
  RunEnd RunToEnd(RunKind kind) {
    const size_t before = surface_.ends.size();
    EXPECT_TRUE(controller_.Start(kind, values_));
    EXPECT_TRUE(surface_.RunPostedUntil([&] { return surface_.ends.size() > before; }));
    return surface_.ends.size() > before ? surface_.ends.back() : RunEnd{};
  }
  // Starts a FLASH run and carries out what it posts until the run waits at
  // the closed gate, its first report shown.
  void StartHeldAtTheGate() {
    gate_.Close();
    ASSERT_TRUE(controller_.Start(RunKind::kFlash, values_));
    ASSERT_TRUE(surface_.RunPostedUntil([&] {
      return gate_.Waiting() == 1 && !surface_.bars.empty() &&
             surface_.bars.back().text.rfind("connecting to 127.0.0.1:61682", 0) == 0;
    }));
  }

  testing::TempDir dir_{"run_controller"};
  FakeClock clock_{1000};
  sim::CpmSimulator simulator_{sim::CpmConfig{}, clock_};
  sim::SimModule& module_ = simulator_.AddModule({});
  Gate gate_;
  bool throw_on_send_ = false;
  MemoryLog log_;
  WindowEnv env_;
  SettingsValues values_;
  FakeSurface surface_;
  RunController controller_{surface_, env_, kCaption};
};

// A FLASH run: the inputs disabled from its start to its end, the bar
// emptied, then the run's phases (the news before a box is shown before the
// box), the blocks, and the result kept; the reached address joins the
// history once; every call on the window's thread.
TEST_F(RunControllerTest, FlashRunShowsItsProgressAndKeepsItsResult) {
  const auto image = testing::PatternImage(450, 7);
  WriteImage(image);
  surface_.history = {"127.0.0.7"};
  ASSERT_TRUE(controller_.Start(RunKind::kFlash, values_));
  EXPECT_TRUE(controller_.Running());
  EXPECT_FALSE(surface_.inputs_enabled);
  ASSERT_EQ(surface_.bars.size(), 1u);
  EXPECT_EQ(surface_.bars[0].text, "");
  EXPECT_EQ(surface_.bars[0].percent, 0);
  EXPECT_FALSE(surface_.bars[0].blocks_begun);
  // A second start while it goes starts nothing.
  EXPECT_FALSE(controller_.Start(RunKind::kReadModule, values_));
  ASSERT_TRUE(surface_.RunPostedUntil([&] { return !surface_.ends.empty(); }));

  const RunEnd& end = surface_.ends[0];
  EXPECT_EQ(end.kind, RunKind::kFlash);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.result_text, "Firmware write successful");
  EXPECT_TRUE(std::equal(image.begin(), image.end(), module_.memory().begin()));
  EXPECT_FALSE(controller_.Running());
  EXPECT_TRUE(surface_.inputs_enabled_at_end);
  EXPECT_EQ(controller_.LastExitCode(), 0);
  EXPECT_EQ(controller_.LastResultText(), "Firmware write successful");
  const RunBar& last = surface_.bars.back();
  EXPECT_EQ(last.text, "Firmware write successful");
  EXPECT_EQ(last.percent, 100);
  EXPECT_TRUE(last.blocks_begun);
  EXPECT_EQ(last.blocks_total, 3);
  EXPECT_EQ(last.blocks_done, 3);
  ASSERT_EQ(surface_.boxes.size(), 2u);
  EXPECT_EQ(surface_.boxes[0].kind, BoxKind::kConfirmation);
  EXPECT_EQ(surface_.bar_at_box[0].rfind("reading the module 0:0 - ", 0), 0u)
      << surface_.bar_at_box[0];
  EXPECT_EQ(surface_.bar_at_box[1], "done - 100 %");
  EXPECT_EQ(surface_.history, (std::vector<std::string>{"127.0.0.7", "127.0.0.1"}));
  EXPECT_TRUE(surface_.events == std::vector<std::string>{"ended"});

  EXPECT_EQ(RunToEnd(RunKind::kFlash).exit_code, 0);
  EXPECT_EQ(surface_.history, (std::vector<std::string>{"127.0.0.7", "127.0.0.1"}));
  EXPECT_TRUE(surface_.on_window_thread);
}

// The bar moves on through the module's restart wait: held at its start and
// three seconds into it, the run has the window show the seconds counted, a
// share that grew and a time left that fell by the clock.
TEST_F(RunControllerTest, BarMovesOnThroughTheRestartWait) {
  WriteImage(testing::PatternImage(450, 7));
  // 1: held at the wait's start, 3: held three seconds into it; the window
  // thread moves each on.
  std::atomic<int> stage{0};
  const auto hold = [&stage](int at) {
    stage = at;
    while (stage == at) std::this_thread::yield();
  };
  clock_.on_sleep_begins = [&](std::chrono::milliseconds duration) {
    if (duration != std::chrono::milliseconds(kClosingFirstWaitMs) || stage != 0) return;
    // Within the slice after the third second's.
    clock_.At(clock_.TickCount() + 3050, [&hold] { hold(3); });
    hold(1);
  };
  const auto shown = [this](int at, const std::atomic<int>& now, const char* text) {
    return now == at && !surface_.bars.empty() && surface_.bars.back().text.rfind(text, 0) == 0;
  };
  ASSERT_TRUE(controller_.Start(RunKind::kFlash, values_));
  ASSERT_TRUE(surface_.RunPostedUntil(
      [&] { return shown(1, stage, "waiting for the module to restart (0 s of 5) - "); }));
  const RunBar start = surface_.bars.back();
  stage = 2;
  ASSERT_TRUE(surface_.RunPostedUntil(
      [&] { return shown(3, stage, "waiting for the module to restart (3 s of 5) - "); }));
  const RunBar later = surface_.bars.back();
  stage = 4;
  ASSERT_TRUE(surface_.RunPostedUntil([&] { return !surface_.ends.empty(); }));

  EXPECT_GT(later.percent, start.percent + 20) << start.text << " / " << later.text;
  EXPECT_LT(later.percent, 100);
  // "... - 46 % - 0:06 left" three seconds before "... - 0:03 left".
  const auto left_s = [](const std::string& text) {
    const size_t at = text.rfind(" - ");
    return std::stoi(text.substr(at + 3, 1)) * 60 + std::stoi(text.substr(at + 5, 2));
  };
  EXPECT_EQ(left_s(start.text) - left_s(later.text), 3) << start.text << " / " << later.text;
  EXPECT_EQ(surface_.ends[0].exit_code, 0);
  EXPECT_EQ(surface_.bars.back().text, "Firmware write successful");
  EXPECT_EQ(surface_.bars.back().percent, 100);
}

// Only FLASH sets the program's exit code and the last result; Read module
// shows its own result in the bar and leaves both as they were.
TEST_F(RunControllerTest, OnlyFlashSetsTheExitCode) {
  values_.flash_file = "missing.zpk";
  EXPECT_EQ(RunToEnd(RunKind::kFlash).exit_code, 1);
  const std::string flash_result = controller_.LastResultText();
  EXPECT_EQ(flash_result.rfind("File not exists.", 0), 0u) << flash_result;

  struct Read {
    bool silent;
    int exit_code;
    const char* bar_starts;
  };
  for (const Read& read : {Read{false, 0, "Module 0:0: ZSIM-IO16 V1.00"},
                           Read{true, 3, "PLC not connected. Check IP adress."}}) {
    if (read.silent) {
      sim::FaultRule silent;
      silent.kind = sim::FaultKind::kDropRequest;
      simulator_.SetFaults({silent});
    }
    const RunEnd end = RunToEnd(RunKind::kReadModule);
    EXPECT_EQ(end.kind, RunKind::kReadModule);
    EXPECT_EQ(end.exit_code, read.exit_code);
    EXPECT_EQ(surface_.bars.back().text.rfind(read.bar_starts, 0), 0u) << surface_.bars.back().text;
    EXPECT_EQ(controller_.LastExitCode(), 1);
    EXPECT_EQ(controller_.LastResultText(), flash_result);
  }
  simulator_.SetFaults({});
  values_.flash_file = "fw.zpk";
  WriteImage(testing::PatternImage(300, 3));
  EXPECT_EQ(RunToEnd(RunKind::kFlash).exit_code, 0);
  EXPECT_EQ(controller_.LastExitCode(), 0);
}

// An error raised below a run ends it with the standard box and the run's
// own failure in the bar, with the error's text; the window goes on.
// The window's FLASH runs go into the history of writes, its readings do not.
TEST_F(RunControllerTest, FlashRunsAreRecordedInTheHistory) {
  HistoryLines lines;
  RunHistory history(lines, {"host", "user", "zentor", "1.0.3.16", [] { return std::string("t"); }},
                     {});
  env_.history = &history;
  WriteImage(testing::PatternImage(450, 4));
  EXPECT_EQ(RunToEnd(RunKind::kFlash).exit_code, 0);
  EXPECT_EQ(RunToEnd(RunKind::kReadModule).exit_code, 0);
  ASSERT_EQ(lines.lines.size(), 1u);
  const std::optional<HistoryRecord> record = ParseHistoryLine(lines.lines[0]);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->result, "written");
  EXPECT_EQ(record->program, "zentor");
  EXPECT_EQ(record->ident_before, "ZSIM-IO16 V1.00");
  EXPECT_EQ(record->ident_after, "ZSIM-IO16 V1.02");
}

TEST_F(RunControllerTest, AnErrorInTheRunEndsItWithTheRunsOwnText) {
  struct Case {
    RunKind kind;
    bool log_throws;  // else the socket's send throws
    int exit_code;
    const char* error;
    const char* result;
    int last_exit_code;
  };
  for (const Case& c :
       {Case{RunKind::kReadModule, false, 6, "send failed",
             "Module identification not read.: stopped by an error: send failed", 0},
        Case{RunKind::kFlash, true, 4, "log failed",
             "Firmware write failed: stopped by an error: log failed", 4}}) {
    WriteImage(testing::PatternImage(300, 3));
    surface_.boxes.clear();
    log_.throws = c.log_throws;
    throw_on_send_ = !c.log_throws;
    const RunEnd end = RunToEnd(c.kind);
    log_.throws = false;
    throw_on_send_ = false;
    EXPECT_EQ(end.exit_code, c.exit_code) << c.result;
    EXPECT_EQ(end.result_text, c.result);
    EXPECT_EQ(surface_.bars.back().text, c.result);
    EXPECT_EQ(surface_.bars.back().state, BarState::kFailed);
    EXPECT_EQ(surface_.bars.back().failure_kind, "stopped by an error");
    ASSERT_EQ(surface_.boxes.size(), 1u) << c.result;
    EXPECT_EQ(surface_.boxes[0].kind, BoxKind::kError);
    EXPECT_EQ(surface_.boxes[0].text, c.error);
    EXPECT_EQ(surface_.boxes[0].caption, kCaption);
    EXPECT_EQ(controller_.LastExitCode(), c.last_exit_code);
    EXPECT_TRUE(surface_.inputs_enabled);
    EXPECT_EQ(module_.blocks_written(), 0u);
  }
}

// The bar after a run: its whole result, whether it failed (the window's
// error colour) and the failure's kind for a bar too short for the reason;
// running again or changing the target brings it back to its normal state.
TEST_F(RunControllerTest, TheBarSaysHowTheRunEnded) {
  WriteImage(testing::PatternImage(300, 3));
  struct Case {
    const char* name;
    RunKind kind;
    const char* file;
    bool silent_cpm;
    BarState state;
    std::string failure_kind;
    const char* text_starts;
  };
  const std::vector<Case> cases = {
      {"written", RunKind::kFlash, "fw.zpk", false, BarState::kSucceeded, "",
       "Firmware write successful"},
      {"no CPM", RunKind::kFlash, "fw.zpk", true, BarState::kFailed, "CPM not reachable",
       "PLC not connected. Check IP adress.: nothing answers at 127.0.0.1:61682 ("},
      {"no file", RunKind::kFlash, "missing.zpk", false, BarState::kFailed,
       "firmware file not found", "File not exists.: firmware file not found: missing.zpk"},
      {"read", RunKind::kReadModule, "fw.zpk", false, BarState::kSucceeded, "",
       "Module 0:0: ZSIM-IO16"},
      {"read, no CPM", RunKind::kReadModule, "fw.zpk", true, BarState::kFailed,
       "CPM not reachable",
       "PLC not connected. Check IP adress.: nothing answers at 127.0.0.1:61682 ("},
  };
  for (const Case& c : cases) {
    values_.flash_file = c.file;
    sim::FaultRule silent;
    silent.kind = sim::FaultKind::kDropRequest;
    simulator_.SetFaults(c.silent_cpm ? std::vector<sim::FaultRule>{silent}
                                      : std::vector<sim::FaultRule>{});
    const size_t before = surface_.bars.size();
    const RunEnd end = RunToEnd(c.kind);
    EXPECT_EQ(end.failure_kind, c.failure_kind) << c.name;
    // Started empty and in the normal state, whatever the last run left.
    ASSERT_GT(surface_.bars.size(), before);
    EXPECT_EQ(surface_.bars[before].state, BarState::kNone) << c.name;
    EXPECT_EQ(surface_.bars[before].text, "") << c.name;
    const RunBar& last = surface_.bars.back();
    EXPECT_EQ(last.state, c.state) << c.name;
    EXPECT_EQ(last.failure_kind, c.failure_kind) << c.name;
    EXPECT_EQ(last.kind, c.kind) << c.name;
    EXPECT_EQ(last.text, end.result_text) << c.name;
    EXPECT_EQ(last.text.rfind(c.text_starts, 0), 0u) << c.name << ": " << last.text;
  }
  controller_.TargetChanged();
  EXPECT_EQ(surface_.bars.back().state, BarState::kNone);
  EXPECT_EQ(surface_.bars.back().text, "");
  EXPECT_EQ(surface_.bars.back().failure_kind, "");
}

// A close asked for while a run waits in an exchange: refused, the bar says
// so before what the run does; once the run has ended the window is closed,
// after the end is shown, and may close at once from then on.
TEST_F(RunControllerTest, CloseDuringARunWaitsForItsEnd) {
  WriteImage(testing::PatternImage(300, 3));
  StartHeldAtTheGate();
  EXPECT_FALSE(controller_.CloseRequested());
  EXPECT_EQ(surface_.bars.back().text.rfind(
                "The window closes when the run ends: connecting to 127.0.0.1:61682 - ", 0),
            0u)
      << surface_.bars.back().text;
  EXPECT_FALSE(controller_.Start(RunKind::kFlash, values_));
  surface_.RunPosted();
  EXPECT_TRUE(surface_.events.empty());

  gate_.Open();
  ASSERT_TRUE(surface_.RunPostedUntil([&] { return !surface_.ends.empty(); }));
  EXPECT_EQ(surface_.ends[0].exit_code, 0);
  EXPECT_EQ(surface_.bars.back().text, "Firmware write successful");
  EXPECT_EQ(surface_.events, (std::vector<std::string>{"ended", "close"}));
  EXPECT_TRUE(controller_.CloseRequested());
  EXPECT_EQ(surface_.events.size(), 2u);
}

// An interrupt stops the run at its next safe point, before any module
// message, with 130 as the program's code; no run starts after it.
TEST_F(RunControllerTest, StopEndsTheRunAndStartsNoOther) {
  WriteImage(testing::PatternImage(300, 3));
  StartHeldAtTheGate();
  EXPECT_TRUE(controller_.RequestStop());
  EXPECT_FALSE(controller_.RequestStop());
  gate_.Open();
  ASSERT_TRUE(surface_.RunPostedUntil([&] { return !surface_.ends.empty(); }));
  EXPECT_EQ(surface_.ends[0].exit_code, 130);
  EXPECT_EQ(controller_.LastExitCode(), 130);
  EXPECT_EQ(module_.messages_received(), 0u);
  EXPECT_TRUE(surface_.inputs_enabled);
  EXPECT_FALSE(controller_.Start(RunKind::kReadModule, values_));
  EXPECT_FALSE(controller_.Running());
}

// The window going while its run waits for the answer to the question, the
// window's thread busy in that very box: the run is answered No, stops and
// is waited for without the window's thread; nothing shows after that.
TEST_F(RunControllerTest, ShutdownDuringABoxNeedsNoWindowThread) {
  WriteImage(testing::PatternImage(300, 3));
  surface_.on_box = [this](const BoxRequest& request) {
    if (request.kind == BoxKind::kConfirmation) controller_.Shutdown();
  };
  ASSERT_TRUE(controller_.Start(RunKind::kFlash, values_));
  ASSERT_TRUE(surface_.RunPostedUntil([&] { return !surface_.boxes.empty(); }));
  const size_t bars = surface_.bars.size();
  surface_.RunPosted();
  EXPECT_EQ(surface_.boxes.size(), 1u);
  EXPECT_EQ(surface_.bars.size(), bars);
  EXPECT_TRUE(surface_.ends.empty());
  EXPECT_EQ(module_.blocks_written(), 0u);
  EXPECT_FALSE(module_.closing_write_received());
  EXPECT_FALSE(controller_.Start(RunKind::kFlash, values_));
}

sim::SimModuleConfig ModuleAt(uint8_t rack, uint8_t position, const char* ident) {
  sim::SimModuleConfig config;
  config.rack = rack;
  config.position = position;
  config.ident_text = ident;
  return config;
}

// The scan of the CPM's modules: every slot into the list as it is read, each
// module beside the newest file of its family in the firmware folders, a
// pick giving rack, position and file; nothing is sent but the reads, and
// the exit code stays as it was.
TEST_F(RunControllerTest, ScanListsEveryModuleBesideItsNewestFile) {
  // 0:0 runs ZSIM-IO16 V1.00 (the fixture's module).
  simulator_.AddModule(ModuleAt(0, 3, "ZSIM-AI8 V2.00"));
  simulator_.AddModule(ModuleAt(1, 5, "ZSIM-DO4 V3.00"));
  simulator_.AddModule(ModuleAt(2, 0, "ZSIM-XX9 V1.00"));
  simulator_.AddModule(ModuleAt(4, 16, "ZSIM-AI8 V1.10"));
  simulator_.AddModule(ModuleAt(3, 4, "ZSIM-IO16"));
  sim::SimModuleConfig cut = ModuleAt(3, 3, "ZSIM-IO16 V1.00");
  cut.ident_answer_length = 10;
  simulator_.AddModule(cut);
  const auto image = testing::PatternImage(300, 5);
  const auto write = [&](const char* name, const char* family, const char* version) {
    testing::WriteBytes(dir_.File(name), testing::MakeZpk(image, family, version));
  };
  write("io16-old.zpk", "ZSIM-IO16", "V0.90");
  write("io16.zpk", "ZSIM-IO16", "V1.02");
  write("ai8.zpk", "ZSIM-AI8", "V2.00");
  write("do4.zpk", "ZSIM-DO4", "V2.50");
  // A file of a subfolder is not in the firmware list, nor in the scan's.
  std::filesystem::create_directories(dir_.File("old"));
  write("old/xx9.zpk", "ZSIM-XX9", "V1.00");

  values_.ip_address = "127.0.0.1";
  const RunEnd end = RunToEnd(RunKind::kScan);
  EXPECT_EQ(end.kind, RunKind::kScan);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.result_text, "Modules of 127.0.0.1:61682: 6 in 81 slots");
  EXPECT_EQ(surface_.bars.back().text, end.result_text);
  EXPECT_EQ(surface_.bars.back().state, BarState::kSucceeded);
  EXPECT_EQ(controller_.LastExitCode(), 0);
  EXPECT_EQ(controller_.LastResultText(), "");
  EXPECT_TRUE(simulator_.control_words().empty());
  EXPECT_EQ(module_.blocks_written(), 0u);
  EXPECT_TRUE(surface_.inputs_enabled_at_end);
  EXPECT_TRUE(surface_.on_window_thread);

  const ModuleList& list = controller_.Modules();
  ASSERT_EQ(list.rows().size(), 81u);
  EXPECT_EQ(surface_.module_events, (std::vector<std::string>{"begins 0", "ends 81"}));
  ASSERT_EQ(surface_.rows_added.size(), 81u);
  EXPECT_EQ(surface_.statuses[1], "Reading the slots of 127.0.0.1:61682: 1 of 81 slots read, 1 module");
  EXPECT_EQ(surface_.statuses.back(), "127.0.0.1:61682: 81 of 81 slots read, 6 modules");

  using Cells = std::array<std::string, kModuleColumnCount>;
  struct Row {
    size_t index;
    Cells cells;
    std::optional<std::string> file;
  };
  const Row rows[] = {
      {0, {"0:0", "ZSIM-IO16 V1.00", "ZSIM-IO16", "1.00", "io16.zpk", "older"}, "io16.zpk"},
      {1, {"0:1", "(empty)", "", "", "", ""}, std::nullopt},
      {3, {"0:3", "ZSIM-AI8 V2.00", "ZSIM-AI8", "2.00", "ai8.zpk", "the same"}, "ai8.zpk"},
      {21, {"1:5", "ZSIM-DO4 V3.00", "ZSIM-DO4", "3.00", "do4.zpk", "newer"}, "do4.zpk"},
      {32, {"2:0", "ZSIM-XX9 V1.00", "ZSIM-XX9", "1.00", "", "no file of its family"},
       std::nullopt},
      {51, {"3:3", "(unreadable: an answer of 10 bytes)", "", "", "", ""}, std::nullopt},
      {52, {"3:4", "ZSIM-IO16", "ZSIM-IO16", "", "io16.zpk", "of unknown version"}, "io16.zpk"},
      {80, {"4:16", "ZSIM-AI8 V1.10", "ZSIM-AI8", "1.10", "ai8.zpk", "older"}, "ai8.zpk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(list.rows()[row.index].Cells(), row.cells);
    const std::optional<ModulePick> pick = list.Pick(row.index);
    ASSERT_TRUE(pick);
    EXPECT_EQ(SlotText(pick->slot), row.cells[0]);
    EXPECT_EQ(pick->file_text, row.file);
  }
  EXPECT_FALSE(list.Pick(81));

  // A new scan begins with an empty list, a flash after it sets the exit
  // code as before.
  surface_.module_events.clear();
  sim::FaultRule silent;
  silent.kind = sim::FaultKind::kDropRequest;
  simulator_.SetFaults({silent});
  const RunEnd failed = RunToEnd(RunKind::kScan);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.result_text.rfind(
                "PLC not connected. Check IP adress.: nothing answers at 127.0.0.1:61682 (", 0),
            0u)
      << failed.result_text;
  EXPECT_EQ(surface_.module_events, (std::vector<std::string>{"begins 0", "ends 0"}));
  EXPECT_EQ(surface_.statuses.back(), failed.result_text);
  EXPECT_EQ(surface_.bars.back().state, BarState::kFailed);
  EXPECT_EQ(surface_.bars.back().failure_kind, "CPM not reachable");
  EXPECT_EQ(controller_.LastExitCode(), 0);
}

// Stop ends the scan before its next slot; the rows came while it went.
TEST_F(RunControllerTest, StopEndsTheScanAtTheNextSlot) {
  simulator_.AddModule(ModuleAt(0, 4, "ZSIM-AI8 V2.00"));
  // Stop, or a close of the window, which need not wait for every slot.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    surface_.ends.clear();
    surface_.events.clear();
    surface_.rows_added.clear();
    // The first message to slot 0:5 holds the scan there.
    simulator_.on_request = [this](const sim::ReceivedRequest& request) {
      if (request.slot == 5) gate_.Close();
    };
    const uint32_t first_request = static_cast<uint32_t>(simulator_.requests().size());
    const int waiting = gate_.Waiting();
    ASSERT_TRUE(controller_.Start(RunKind::kScan, values_));
    EXPECT_EQ(surface_.bars.back().text, "connecting to 127.0.0.1:61682 - 0 %");
    ASSERT_TRUE(surface_.RunPostedUntil(
        [&] { return gate_.Waiting() == waiting + 1 && surface_.rows_added.size() == 5; }));
    EXPECT_EQ(surface_.bars.back().text, "reading the slots: 5 of 81 - 6 %");
    EXPECT_EQ(surface_.bars.back().percent, 6);
    EXPECT_TRUE(surface_.ends.empty());
    EXPECT_EQ(controller_.Modules().rows()[4].Cells()[1], "ZSIM-AI8 V2.00");
    if (close) {
      EXPECT_FALSE(controller_.CloseRequested());
    } else {
      controller_.StopScan();
    }
    simulator_.on_request = nullptr;
    gate_.Open();
    ASSERT_TRUE(surface_.RunPostedUntil([&] { return !surface_.ends.empty(); }));
    EXPECT_EQ(surface_.ends[0].exit_code, 130);
    EXPECT_EQ(controller_.Modules().rows().size(), 6u);
    const std::vector<std::string> events =
        close ? std::vector<std::string>{"ended", "close"} : std::vector<std::string>{"ended"};
    EXPECT_EQ(surface_.events, events);
    for (size_t i = first_request; i < simulator_.requests().size(); ++i) {
      const std::optional<uint8_t> slot = simulator_.requests()[i].slot;
      EXPECT_LE(slot.value_or(0), 5) << "slot " << int(*slot) << " was asked";
    }
    if (close) continue;
    EXPECT_EQ(surface_.ends[0].result_text,
              "Modules of 127.0.0.1:61682: stopped after 6 of 81 slots, 2 modules found");
    // Stopped by the person: not drawn as a failure.
    EXPECT_EQ(surface_.bars.back().state, BarState::kNone);
    EXPECT_EQ(surface_.statuses.back(), "Stopped: 6 of 81 slots read, 2 modules");
    EXPECT_EQ(controller_.LastExitCode(), 0);
    // The next scan goes to its end again.
    EXPECT_EQ(RunToEnd(RunKind::kScan).exit_code, 0);
    EXPECT_EQ(controller_.Modules().rows().size(), 81u);
  }
}

}  // namespace
}  // namespace zentor
