#pragma once

// The run behind a window's FLASH and Read module buttons, the same for every
// toolkit: the run goes on a thread of its own, so the window keeps repainting
// and moving while the link waits for a CPM, and everything it shows reaches
// the window through calls carried out on the window's own thread. While it
// goes the inputs are disabled, so the window always shows the module being
// worked on; the bar says what the run is doing and keeps how it ended. A close
// asked for meanwhile waits for the run's end. Only FLASH sets the program's
// exit code; Read module and the scan of the modules write nothing and leave
// it as it was.
//
// A window implements RunSurface (its widgets) and calls the controller from
// its own thread; the controller calls the surface on that thread too, except
// PostToWindow, which the run calls from its thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/module_list.h"
#include "shell/settings.h"
#include "shell/window_bar.h"
#include "shell/window_env.h"
#include "update/flash_progress.h"
#include "update/flash_run.h"
#include "update/message_boxes.h"

namespace zentor {

// How a run ended.
struct RunEnd {
  RunKind kind = RunKind::kFlash;
  int exit_code = 0;
  std::string result_text;
  // What kind of failure it was ("CPM not reachable"); empty on success.
  std::string failure_kind;
};

// What a window does for its runs. PostToWindow may be called from any
// thread; the others are called on the window's thread only.
class RunSurface {
 public:
  virtual ~RunSurface() = default;
  // Carries the task out on the window's thread later, after those posted
  // before it, without waiting for it. A window that has gone drops what is
  // left.
  virtual void PostToWindow(std::function<void()> task) = 0;
  // Shows the box, owned by the window, and returns once it is closed: true
  // for OK or Yes.
  virtual bool ShowBox(const BoxRequest& request) = 0;
  // Every control that changes what a run does, and the buttons that start one.
  virtual void SetInputsEnabled(bool enabled) = 0;
  virtual void ShowBar(const RunBar& bar) = 0;
  // The address box's items, and one appended to them, the text typed into
  // the box staying as it is.
  virtual std::vector<std::string> AddressHistory() const = 0;
  virtual void AppendToAddressHistory(const std::string& address) = 0;
  // Closes the window later, as its close box would (the settings saved).
  virtual void CloseLater() = 0;
  // A run ended; the bar, the inputs and the last exit code already show it.
  virtual void RunEnded(const RunEnd& /*end*/) {}
  // The module list of a scan: it begins (no rows yet), a row was appended
  // (rows()[index]), it ended (the status line says how). Each time the
  // list's status line has changed too.
  virtual void ModuleScanBegins(const ModuleList& /*list*/) {}
  virtual void ModuleRowAdded(const ModuleList& /*list*/, size_t /*index*/) {}
  virtual void ModuleScanEnds(const ModuleList& /*list*/) {}
};

class RunController {
 public:
  // env (its log, clock, links, firmware folders, log time and locks) and the
  // surface outlive the controller; caption titles the boxes and the log.
  RunController(RunSurface& surface, const WindowEnv& env, std::string caption);
  // Shutdown.
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  // Starts a run of the values on the run's thread, the inputs disabled and
  // the bar emptied. Nothing starts (false) while a run goes on, after
  // RequestStop or after Shutdown.
  bool Start(RunKind kind, const SettingsValues& values);
  // The window is asked to close: true when it may close now. While a run
  // goes on the close waits (false): the bar says so, and CloseLater follows
  // the run's end. A scan, which writes nothing, is stopped at its next slot.
  bool CloseRequested();
  // The window's address, port, rack or position changed: the bar's text of
  // the last run belongs to another target now, so the bar goes back to its
  // idle state. Nothing changes while a run goes on.
  void TargetChanged();
  // An interrupt of the program: the run stops at its next safe point and no
  // new one starts. False when it had been asked before.
  bool RequestStop();
  // A scan under way ends before its next slot; the list keeps the rows read.
  void StopScan();
  // The window goes: the run's calls return at once from now on (a box shows
  // no more and answers No), the run stops at its next safe point and is
  // waited for, without needing the window's thread. Nothing posted to the
  // window afterwards does anything.
  void Shutdown();

  bool Running() const { return running_; }
  // The exit code of the last FLASH run; 0 before the first.
  int LastExitCode() const { return last_exit_code_; }
  // How the last FLASH run ended, and why when it failed ("Firmware write
  // failed: module 0:3 refused block 17 of 328 (answer 0x15)"); empty before
  // the first.
  const std::string& LastResultText() const { return last_result_text_; }
  // The rows of the current or the last scan.
  const ModuleList& Modules() const { return module_list_; }

 private:
  class FrontEnd;
  struct BoxCall;

  // On the run's thread: the run, guarded, then its end posted.
  void Work(RunKind kind, const FlashJob& job);
  // The scan: the firmware files read, then every slot, each posted to the
  // window as it is read.
  void Scan(const FlashJob& job);
  // On the window's thread.
  void TakeRunNews();
  void Ended(RunEnd end);
  void ScanSlotRead(const SlotReading& reading);

  RunSurface& surface_;
  const WindowEnv& env_;
  const std::string caption_;
  std::unique_ptr<FrontEnd> front_end_;
  std::thread worker_;

  // The window's thread only.
  bool running_ = false;
  RunKind running_kind_ = RunKind::kFlash;
  bool close_pending_ = false;
  int last_exit_code_ = 0;
  std::string last_result_text_;
  RunBar bar_;
  ProgressView last_view_;
  ModuleList module_list_;

  // What the run reported and the window has not taken yet.
  std::mutex news_mutex_;
  bool news_posted_ = false;
  bool view_changed_ = false;
  ProgressView news_view_;
  bool blocks_changed_ = false;
  bool blocks_begun_ = false;
  int64_t blocks_done_ = 0;
  int64_t blocks_total_ = 0;
  std::vector<std::string> news_addresses_;

  // A box the run waits for: answered on the window's thread, or given up on
  // at Shutdown.
  std::mutex box_mutex_;
  std::condition_variable box_answered_;

  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> scan_stop_{false};
};

}  // namespace zentor
