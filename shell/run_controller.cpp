#include "shell/run_controller.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/exit_codes.h"
#include "shell/flash_job.h"
#include "shell/window_bar.h"
#include "update/file_search.h"
#include "update/firmware_catalog.h"
#include "update/module_reading.h"
#include "update/outcome_exit_code.h"
#include "update/read_run.h"
#include "update/run_report.h"

namespace zentor {
namespace {

constexpr int kFullPercent = 100;
// The kind of a run stopped by an error of the toolkit or the platform.
constexpr char kErrorKind[] = "stopped by an error";

// The firmware files of the firmware list's folders (no subfolders), in the
// list's order.
std::vector<std::string> FirmwareFiles(const std::vector<std::string>& folders) {
  std::vector<std::string> paths;
  for (const std::string& folder : folders) FindFiles(folder, kFirmwareMask, &paths);
  std::erase_if(paths, [](const std::string& path) { return !FileExists(path); });
  return paths;
}

}  // namespace

struct RunController::BoxCall {
  BoxRequest request;
  bool answered = false;
  bool answer = false;
};

// The run's front-end, called on the run's thread. The progress and the
// reached addresses are kept for the window's thread, with one task posted
// that takes whatever is newest when it runs; a box is posted and waited for,
// so the run waits while the user reads it.
class RunController::FrontEnd final : public RunFrontEnd {
 public:
  explicit FrontEnd(RunController& controller) : controller_(controller) {}

  bool ShowBox(const BoxRequest& request) override {
    RunController& c = controller_;
    if (c.shutting_down_) return false;
    auto call = std::make_shared<BoxCall>();
    call->request = request;
    c.surface_.PostToWindow([&c, call] {
      bool answer = false;
      if (!c.shutting_down_) answer = c.surface_.ShowBox(call->request);
      {
        std::lock_guard<std::mutex> lock(c.box_mutex_);
        call->answered = true;
        call->answer = answer;
      }
      c.box_answered_.notify_all();
    });
    std::unique_lock<std::mutex> lock(c.box_mutex_);
    c.box_answered_.wait(lock, [&c, &call] { return call->answered || c.shutting_down_; });
    return call->answered && call->answer;
  }
  void ProgressBegins(int64_t maximum) override {
    Tell([maximum](RunController& c) {
      c.blocks_changed_ = true;
      c.blocks_begun_ = true;
      c.blocks_total_ = maximum;
      c.blocks_done_ = 0;
    });
  }
  void ProgressAt(int64_t position) override {
    Tell([position](RunController& c) {
      c.blocks_changed_ = true;
      c.blocks_done_ = position;
    });
  }
  // The bar stays where it stands; after the run it carries the result.
  void ProgressEnds() override {}
  void ProgressChanged(const ProgressView& view) override {
    Tell([&view](RunController& c) {
      c.view_changed_ = true;
      c.news_view_ = view;
    });
  }
  void AddressReached(const std::string& address) override {
    Tell([&address](RunController& c) { c.news_addresses_.push_back(address); });
  }
  // A window going away, or an interrupt, stops the run at its next safe point.
  bool CancelRequested() override {
    return controller_.shutting_down_ || controller_.stop_requested_;
  }

 private:
  template <typename Change>
  void Tell(const Change& change) {
    RunController& c = controller_;
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(c.news_mutex_);
      change(c);
      post = !c.news_posted_;
      c.news_posted_ = true;
    }
    if (post) c.surface_.PostToWindow([&c] { c.TakeRunNews(); });
  }

  RunController& controller_;
};

RunController::RunController(RunSurface& surface, const WindowEnv& env, std::string caption)
    : surface_(surface),
      env_(env),
      caption_(std::move(caption)),
      front_end_(std::make_unique<FrontEnd>(*this)) {}

RunController::~RunController() { Shutdown(); }

void RunController::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(box_mutex_);
    shutting_down_ = true;
  }
  box_answered_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool RunController::Start(RunKind kind, const SettingsValues& values) {
  if (running_ || stop_requested_ || shutting_down_) return false;
  running_ = true;
  running_kind_ = kind;
  close_pending_ = false;
  last_view_ = ProgressView{};
  bar_ = RunBar{};
  bar_.kind = kind;
  {
    std::lock_guard<std::mutex> lock(news_mutex_);
    view_changed_ = false;
    blocks_changed_ = false;
    blocks_begun_ = false;
    blocks_done_ = 0;
    blocks_total_ = 0;
  }
  const FlashJob job = MakeFlashJob(values, false, caption_);
  if (kind == RunKind::kScan) {
    scan_stop_ = false;
    module_list_.Begin(CpmText(job));
    surface_.ModuleScanBegins(module_list_);
    // The scan reports its slots, not its link: the bar names the CPM until
    // the first slot has been read.
    last_view_.text = "connecting to " + CpmText(job);
    bar_.text = RunBarText(last_view_, false);
  }
  surface_.SetInputsEnabled(false);
  surface_.ShowBar(bar_);
  // The last run has posted its end, which joined it; a run that ended while
  // the window was not looking is joined here.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, kind, job] { Work(kind, job); });
  return true;
}

void RunController::Work(RunKind kind, const FlashJob& job) {
  RunEnd end;
  end.kind = kind;
  // What a run stopped by an error says: the run's own failure, and why.
  if (kind == RunKind::kFlash) {
    end.exit_code = exit_code::kNotWritten;
    end.result_text = kTextFailed;
  } else if (kind == RunKind::kScan) {
    end.exit_code = exit_code::kIdentNotRead;
    end.result_text = kScanFailedHeadline;
  } else {
    end.exit_code = exit_code::kIdentNotRead;
    end.result_text = kTextIdentNotRead;
  }
  end.failure_kind = kErrorKind;
  try {
    const RunContext context{*env_.log,          *env_.clock,
                             env_.link_services, env_.firmware_folders,
                             env_.local_time,    env_.locks,
                             env_.approved, env_.history};
    if (kind == RunKind::kScan) {
      Scan(job);
      end.result_text.clear();
    } else if (kind == RunKind::kFlash) {
      const RunOutcome outcome = RunFlash(job, *front_end_, context);
      end.exit_code = outcome.exit_code;
      end.result_text = outcome.report.last_result_text;
      end.failure_kind =
          end.exit_code == exit_code::kSuccess ? "" : FlashFailureKind(outcome.result);
    } else {
      const ReadRunOutcome outcome = RunReadModule(job, *front_end_, context);
      end.exit_code = outcome.exit_code;
      end.result_text = outcome.result_text;
      end.failure_kind = ReadFailureKind(outcome);
    }
  } catch (const std::exception& error) {
    // An error of the toolkit or the platform ends the run with the standard box.
    end.result_text += std::string(": stopped by an error: ") + error.what();
    front_end_->ShowBox({BoxKind::kError, error.what(), caption_});
  } catch (...) {
    end.result_text += ": stopped by an error";
    front_end_->ShowBox({BoxKind::kError, "", caption_});
  }
  surface_.PostToWindow([this, end] { Ended(end); });
}

void RunController::Scan(const FlashJob& job) {
  FlashResult result;
  if (!job.port_problem.empty()) {
    // Nothing is sent, as for an address the link refuses.
    result.outcome = FlashOutcome::kCpmNotReachable;
    result.step = FlashStep::kOpen;
    result.message = job.port_problem;
  } else {
    ApprovalCheck approval;
    if (env_.approved != nullptr) {
      approval = [list = env_.approved](const std::string& sha256) {
        return ApprovalRefusal(*list, sha256);
      };
    }
    auto catalog = std::make_shared<Catalog>(
        ReadCatalogOfFiles(FirmwareFiles(env_.firmware_folders), approval));
    surface_.PostToWindow([this, catalog] {
      if (!shutting_down_) module_list_.SetCatalog(std::move(*catalog), env_.firmware_folders);
    });
    // A window going away or an interrupt also stops the link between two
    // exchanges; Stop waits for the slot being read.
    LinkServices links = env_.link_services;
    const std::function<bool()> outer_stop = env_.link_services.stop_requested;
    links.stop_requested = [this, outer_stop] {
      return shutting_down_ || stop_requested_ || (outer_stop && outer_stop());
    };
    ScanCallbacks callbacks;
    callbacks.stop_requested = [this, &links] { return scan_stop_ || links.stop_requested(); };
    callbacks.slot_read = [this](const SlotReading& reading) {
      surface_.PostToWindow([this, reading] { ScanSlotRead(reading); });
    };
    const ScanResult scan = ScanRacks(
        [this, &job, &links] {
          OpenedLink opened = OpenJobLink(job, links);
          if (opened.code == OpenCode::kOpen && opened.link) {
            front_end_->AddressReached(job.address.text);
          }
          return opened;
        },
        RackRange{0, kRackMax}, *env_.clock, callbacks);
    result = scan.result;
  }
  surface_.PostToWindow([this, result] {
    if (shutting_down_) return;
    module_list_.End(result);
    surface_.ModuleScanEnds(module_list_);
  });
}

void RunController::ScanSlotRead(const SlotReading& reading) {
  if (shutting_down_ || !module_list_.scanning()) return;
  const size_t index = module_list_.Add(reading);
  surface_.ModuleRowAdded(module_list_, index);
  const size_t read = module_list_.rows().size();
  const size_t total = ScannedSlotCount();
  bar_.percent = static_cast<int>(read * kFullPercent / total);
  ProgressView view;
  view.text = "reading the slots: " + std::to_string(read) + " of " + std::to_string(total);
  view.percent = bar_.percent;
  last_view_ = view;
  bar_.text = RunBarText(view, close_pending_);
  surface_.ShowBar(bar_);
}

void RunController::TakeRunNews() {
  bool view_changed = false;
  ProgressView view;
  bool blocks_changed = false;
  RunBar blocks;
  std::vector<std::string> addresses;
  {
    std::lock_guard<std::mutex> lock(news_mutex_);
    news_posted_ = false;
    view_changed = std::exchange(view_changed_, false);
    view = news_view_;
    blocks_changed = std::exchange(blocks_changed_, false);
    blocks.blocks_begun = blocks_begun_;
    blocks.blocks_done = blocks_done_;
    blocks.blocks_total = blocks_total_;
    addresses.swap(news_addresses_);
  }
  if (shutting_down_) return;
  for (const std::string& address : addresses) {
    std::vector<std::string> history = surface_.AddressHistory();
    if (AddReachedAddress(history, address)) surface_.AppendToAddressHistory(address);
  }
  // What came just before the end is not shown over the result.
  if (!running_ || (!view_changed && !blocks_changed)) return;
  if (blocks_changed) {
    bar_.blocks_begun = blocks.blocks_begun;
    bar_.blocks_done = blocks.blocks_done;
    bar_.blocks_total = blocks.blocks_total;
  }
  if (view_changed) {
    last_view_ = view;
    bar_.percent = std::clamp(view.percent, 0, kFullPercent);
    bar_.text = RunBarText(view, close_pending_);
  }
  surface_.ShowBar(bar_);
}

bool RunController::CloseRequested() {
  if (!running_) return true;
  // Nothing is lost by ending a scan early; the window need not wait for the
  // slots still to come.
  if (running_kind_ == RunKind::kScan) scan_stop_ = true;
  // The run still reports to the window: it closes once the run has ended,
  // and says so in the bar until then.
  close_pending_ = true;
  bar_.text = RunBarText(last_view_, true);
  surface_.ShowBar(bar_);
  return false;
}

bool RunController::RequestStop() { return !stop_requested_.exchange(true); }

void RunController::StopScan() { scan_stop_ = true; }

void RunController::TargetChanged() {
  if (running_ || shutting_down_) return;
  bar_ = RunBar{};
  surface_.ShowBar(bar_);
}

void RunController::Ended(RunEnd end) {
  if (shutting_down_) return;
  if (worker_.joinable()) worker_.join();
  running_ = false;
  if (end.kind == RunKind::kScan) {
    if (module_list_.scanning()) {
      // An error stopped the scan before it could say how it ended.
      FlashResult failed;
      failed.outcome = FlashOutcome::kUnexpectedError;
      failed.message = end.result_text;
      module_list_.End(failed);
      surface_.ModuleScanEnds(module_list_);
    } else {
      const FlashOutcome outcome = module_list_.EndResult().outcome;
      end.result_text = module_list_.ResultText();
      end.exit_code = OutcomeExitCode(outcome, RunPurpose::kRead);
      end.failure_kind = ScanFailureKind(outcome);
    }
  }
  if (end.kind == RunKind::kFlash) {
    last_exit_code_ = end.exit_code;
    last_result_text_ = end.result_text;
  }
  // The bar keeps how it ended, in place of the phase.
  bar_.text = end.result_text;
  bar_.state = end.exit_code == exit_code::kSuccess ? BarState::kSucceeded : BarState::kFailed;
  // A scan the person stopped did not fail.
  if (end.kind == RunKind::kScan && end.failure_kind.empty() && end.exit_code != 0 &&
      module_list_.EndResult().outcome == FlashOutcome::kCancelled) {
    bar_.state = BarState::kNone;
  }
  bar_.failure_kind = end.failure_kind;
  surface_.ShowBar(bar_);
  surface_.SetInputsEnabled(true);
  surface_.RunEnded(end);
  if (close_pending_) {
    close_pending_ = false;
    surface_.CloseLater();
  }
}

}  // namespace zentor
