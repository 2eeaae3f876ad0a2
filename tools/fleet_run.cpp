#include "tools/link_words.h"
#include "tools/fleet_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/exit_codes.h"
#include "fwfile/firmware_identity.h"
#include "update/module_reading.h"
#include "update/flash_run.h"
#include "update/run_report.h"

namespace zentor::tool {
namespace {

constexpr std::chrono::milliseconds kInterruptLookMs{50};
constexpr double kMsPerSecond = 1000.0;

// The reason and code a reading or a session ending gives, as for a run.
RunReport ReportOf(const FlashTarget& target, const FlashResult& result) {
  RunResult run;
  run.stage = RunStage::kSession;
  run.firmware_path = target.firmware;
  run.slot = target.slot;
  run.flash = result;
  run.cpm = PlaceOf(target.cpm);
  return ReportRun(run);
}

// A log block gathered while its run goes on, for writing it whole. A log
// that takes whole blocks itself gives the run its own block, which keeps
// every line on the disk as it comes; then nothing is gathered here.
class BlockLog final : public LogSink {
 public:
  explicit BlockLog(LogSink& log) : log_(log) {}
  void WriteLine(std::string_view line) override { lines_.emplace_back(line); }
  void Flush() override {}
  std::unique_ptr<LogSink> OpenBlock() override { return log_.OpenBlock(); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  LogSink& log_;
  std::vector<std::string> lines_;
};

class Fleet;

// The front-end of one target's run: its boxes become notes, its progress
// the target's, and the second interruption stops it.
class TargetFrontEnd final : public RunFrontEnd {
 public:
  TargetFrontEnd(Fleet& fleet, const FlashTarget& target) : fleet_(fleet), target_(target) {}

  bool ShowBox(const BoxRequest& request) override;
  void ProgressBegins(int64_t maximum) override;
  void ProgressAt(int64_t position) override;
  void ProgressEnds() override {}
  void ProgressChanged(const ProgressView& view) override;
  void AddressReached(const std::string&) override {}
  bool CancelRequested() override;
  void WritingBegins(const std::string& module_text, const std::string&) override {
    module_text_ = WithoutTrailingBlanks(module_text);
  }

  const std::optional<std::string>& module_text() const { return module_text_; }

 private:
  Fleet& fleet_;
  const FlashTarget& target_;
  int64_t maximum_ = 0;
  std::optional<std::string> module_text_;
};

class Fleet {
 public:
  Fleet(const std::vector<FlashTarget>& targets, const FleetSettings& settings,
        FleetEnvironment& environment)
      : targets_(targets), settings_(settings), env_(environment) {}

  FleetOutcome Run(const std::set<std::string>& resumed_keys) {
    FleetOutcome outcome;
    records_.resize(targets_.size());
    // Channels in the order of their first target; targets in plan order.
    std::map<std::string, size_t> channel_index;
    for (size_t k = 0; k < targets_.size(); ++k) {
      if (resumed_keys.count(ResumeKey(targets_[k])) != 0) {
        outcome.resumed.push_back(&targets_[k]);
        continue;
      }
      const auto [it, fresh] = channel_index.try_emplace(targets_[k].cpm.ChannelKey(),
                                                         channels_.size());
      if (fresh) channels_.emplace_back();
      channels_[it->second].push_back(k);
    }
    const size_t workers = std::min(std::max<size_t>(settings_.jobs, 1), channels_.size());
    gather_blocks_ = workers > 1;

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
      // A system that grants fewer threads than asked gets fewer workers;
      // the channels of the others wait for them.
      try {
        threads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (threads.empty()) {
      Work();
    } else {
      WatchInterrupts(threads.size());
    }
    for (std::thread& thread : threads) thread.join();

    bool failed = false;
    for (size_t k = 0; k < targets_.size(); ++k) {
      if (records_[k]) {
        failed = failed || records_[k]->result == TargetResult::kFailed;
        outcome.records.push_back(*records_[k]);
      } else if (started_.count(k) == 0 &&
                 std::find(outcome.resumed.begin(), outcome.resumed.end(), &targets_[k]) ==
                     outcome.resumed.end()) {
        outcome.not_started.push_back(&targets_[k]);
      }
    }
    outcome.interrupted = Interrupts() > 0;
    if (outcome.interrupted) {
      outcome.exit_code = exit_code::kInterrupted;
    } else if (settings_.one_module && outcome.records.size() == 1) {
      outcome.exit_code = outcome.records.front().exit_code;
    } else {
      outcome.exit_code = failed ? exit_code::kNotWritten : exit_code::kSuccess;
    }
    return outcome;
  }

  int Interrupts() const { return env_.interrupts ? env_.interrupts() : 0; }

  template <typename F>
  void Tell(F&& call) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    call(env_.listener);
  }

 private:
  // Takes channels until none is left; a channel's targets one after the other.
  void Work() {
    while (true) {
      const size_t index = next_channel_.fetch_add(1);
      if (index >= channels_.size()) break;
      const std::vector<size_t>& channel = channels_[index];
      const std::string problem =
          env_.link_problem ? env_.link_problem(targets_[channel.front()].cpm) : std::string();
      for (size_t k : channel) {
        if (Interrupts() > 0) break;
        {
          std::lock_guard<std::mutex> lock(state_mutex_);
          started_.insert(k);
        }
        TargetRecord record = RunTarget(targets_[k], problem);
        Tell([&](FleetListener& listener) { listener.TargetEnds(targets_[k], record); });
        records_[k] = std::move(record);
      }
    }
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      ++finished_workers_;
    }
    finished_.notify_all();
  }

  // Tells each new interruption while the workers go on, and one that came
  // after the last look, while the workers were ending.
  void WatchInterrupts(size_t workers) {
    int told = 0;
    const auto tell_new = [this, &told] {
      const int now = Interrupts();
      if (now <= told) return;
      told = now;
      Tell([now](FleetListener& listener) { listener.Interrupted(now); });
    };
    std::unique_lock<std::mutex> lock(state_mutex_);
    while (finished_workers_ < workers) {
      finished_.wait_for(lock, kInterruptLookMs);
      lock.unlock();
      tell_new();
      lock.lock();
    }
    lock.unlock();
    tell_new();
  }

  TargetRecord NewRecord(const FlashTarget& target) const {
    TargetRecord record;
    record.line = target.line;
    record.cpm = target.cpm.Name();
    if (target.cpm.kind == CpmLinkKind::kEthernet) record.port = target.cpm.port;
    record.rack = target.slot.rack;
    record.pos = target.slot.position;
    record.firmware = target.firmware;
    record.start = env_.start_time ? env_.start_time() : std::string();
    return record;
  }

  static void Fail(TargetRecord& record, const RunReport& report) {
    record.result = TargetResult::kFailed;
    record.reason = report.reason;
    record.exit_code = report.exit_code;
  }

  static void Cancel(TargetRecord& record, std::string reason) {
    record.result = TargetResult::kCancelled;
    record.reason = std::move(reason);
    record.exit_code = exit_code::kInterrupted;
  }

  bool Stopping() const { return Interrupts() >= 2; }

  TargetRecord RunTarget(const FlashTarget& target, const std::string& link_problem) {
    TargetRecord record = NewRecord(target);
    const uint32_t start_tick = env_.clock.TickCount();
    Tell([&](FleetListener& listener) { listener.TargetStarts(target); });
    Decide(target, link_problem, record);
    record.seconds =
        static_cast<double>(TicksBetween(start_tick, env_.clock.TickCount())) / kMsPerSecond;
    return record;
  }

  void Decide(const FlashTarget& target, const std::string& link_problem, TargetRecord& record) {
    const std::string module = "module " + SlotText(target.slot);
    if (!link_problem.empty()) {
      record.result = TargetResult::kFailed;
      record.reason = "CPM not reachable: " + link_problem;
      record.exit_code = exit_code::kCpmNotReachable;
      // Nothing was sent, but the write was tried: the history says so.
      RecordUntried(target, record);
      return;
    }
    if (settings_.dry_run && !target.firmware_ok()) {
      // Nothing is written in a dry run, so the run does not say it.
      FlashTarget checked = target;
      const FirmwareCheckResult check =
          CheckFirmware(checked, {.ignore_checksums = settings_.ignore_hex_checksums});
      record.result = TargetResult::kFailed;
      record.reason = check.detail;
      record.exit_code = check.kind == FirmwareCheck::kMissing
                             ? exit_code::kFileNotFound
                             : exit_code::kNotWritten;
      return;
    }
    // A file that is missing or does not convert goes straight to the run,
    // which reports it as a zentor run does.
    if ((settings_.skip_current || settings_.dry_run) && target.firmware_ok()) {
      if (Stopping()) return Cancel(record, "flash of " + module + " cancelled before it began");
      const IdentReading before = ReadModuleOnce(target.cpm, target.slot, env_.links, env_.clock);
      if (!before.ok()) return Fail(record, ReportOf(target, before.result));
      record.ident_before = before.text;
      if (settings_.skip_current && ModuleIsCurrent(before.text, target.file_ident)) {
        record.result = TargetResult::kCurrent;
        record.exit_code = exit_code::kSuccess;
        return;
      }
      if (settings_.dry_run) {
        // What the run would refuse is no would-write.
        const std::string module_family = IdentFamily(before.text);
        if (!settings_.allow_other_family && module_family != target.file_family) {
          FlashResult refused;
          refused.outcome = FlashOutcome::kOtherFamily;
          refused.module_family = module_family;
          refused.file_family = target.file_family;
          return Fail(record, ReportOf(target, refused));
        }
        record.result = TargetResult::kWouldWrite;
        record.exit_code = exit_code::kSuccess;
        return;
      }
    }
    if (Stopping()) return Cancel(record, "flash of " + module + " cancelled before it began");
    Write(target, record);
  }

  // A write attempt that ended before its run began.
  void RecordUntried(const FlashTarget& target, const TargetRecord& record) {
    if (env_.history == nullptr) return;
    HistoryRecord entry;
    entry.cpm = HistoryCpmText(JobOf(target));
    entry.rack = target.slot.rack;
    entry.pos = target.slot.position;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(target.firmware, error);
    entry.firmware = error ? target.firmware : absolute.string();
    entry.result = HistoryResultText(HistoryResult::kFailed);
    entry.reason = record.reason;
    entry.exit_code = record.exit_code;
    env_.history->Append(std::move(entry));
  }

  // The job of an unattended zentor start, for this target.
  FlashJob JobOf(const FlashTarget& target) const {
    FlashJob job;
    job.file_text = target.firmware;
    if (target.cpm.ethernet) job.address = CpmAddressEntry::Of(*target.cpm.ethernet);
    job.link_data = target.cpm.DataText();
    job.rack = target.slot.rack;
    job.position = target.slot.position;
    job.unattended = true;
    job.caption = env_.caption;
    job.link = target.cpm.LinkText();
    job.station = target.cpm.StationText();
    job.ignore_hex_checksums = settings_.ignore_hex_checksums;
    job.other_family =
        settings_.allow_other_family ? OtherFamilyRule::kAllow : OtherFamilyRule::kRefuse;
    job.verify = settings_.verify;
    return job;
  }

  // The run of an unattended zentor start, for this target.
  void Write(const FlashTarget& target, TargetRecord& record) {
    const FlashJob job = JobOf(target);

    TargetFrontEnd front(*this, target);
    BlockLog block(env_.log);
    LogSink& log = gather_blocks_ ? static_cast<LogSink&>(block) : env_.log;
    const RunContext context{log,        env_.clock, env_.links, env_.firmware_folders,
                             env_.local_time, env_.locks, env_.approved, env_.history};
    const RunOutcome outcome = RunFlash(job, front, context);
    if (gather_blocks_ && !block.lines().empty()) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      for (const std::string& line : block.lines()) env_.log.WriteLine(line);
      env_.log.Flush();
    }

    if (!record.ident_before) record.ident_before = front.module_text();
    // A run that read the module and stopped before writing still says what it runs.
    if (!record.ident_before && !outcome.result.flash.module_text.empty()) {
      record.ident_before = WithoutTrailingBlanks(outcome.result.flash.module_text);
    }
    for (const RunOverride& allowed : outcome.result.allowed) record.allowed.push_back(allowed.name);
    record.file_sha256 = outcome.result.file_sha256;
    record.image_sha256 = outcome.result.image_sha256;
    record.ident_after = outcome.result.flash.ident_after;
    const RunReport report = ReportRun(outcome.result);
    if (outcome.exit_code == exit_code::kSuccess) {
      record.result = TargetResult::kWritten;
      record.exit_code = exit_code::kSuccess;
      // Written, but the module's word could not confirm it: said as a note.
      if (!outcome.report.note.empty()) {
        Tell([&](FleetListener& listener) { listener.TargetNote(target, outcome.report.note); });
      }
    } else if (outcome.result.stage == RunStage::kSession &&
               outcome.result.flash.outcome == FlashOutcome::kCancelled) {
      Cancel(record, report.reason);
    } else {
      record.result = TargetResult::kFailed;
      record.reason = report.reason;
      record.exit_code = outcome.exit_code;
    }
  }

  friend class TargetFrontEnd;

  const std::vector<FlashTarget>& targets_;
  const FleetSettings& settings_;
  FleetEnvironment& env_;
  std::vector<std::vector<size_t>> channels_;
  std::vector<std::optional<TargetRecord>> records_;
  std::atomic<size_t> next_channel_{0};
  bool gather_blocks_ = false;

  std::mutex listener_mutex_;
  std::mutex log_mutex_;
  std::mutex state_mutex_;
  std::condition_variable finished_;
  size_t finished_workers_ = 0;
  std::set<size_t> started_;
};

bool TargetFrontEnd::ShowBox(const BoxRequest& request) {
  fleet_.Tell([&](FleetListener& listener) { listener.TargetNote(target_, request.text); });
  return true;
}

void TargetFrontEnd::ProgressBegins(int64_t maximum) {
  maximum_ = std::max<int64_t>(maximum, 0);
  fleet_.Tell([&](FleetListener& listener) { listener.TargetProgress(target_, 0, maximum_); });
}

void TargetFrontEnd::ProgressAt(int64_t position) {
  const int64_t shown = std::clamp<int64_t>(position, 0, maximum_);
  fleet_.Tell([&](FleetListener& listener) { listener.TargetProgress(target_, shown, maximum_); });
}

void TargetFrontEnd::ProgressChanged(const ProgressView& view) {
  fleet_.Tell([&](FleetListener& listener) { listener.TargetView(target_, view); });
}

bool TargetFrontEnd::CancelRequested() { return fleet_.Interrupts() >= 2; }

}  // namespace

size_t CountChannels(const std::vector<FlashTarget>& targets,
                     const std::set<std::string>& resumed_keys) {
  std::set<std::string> channels;
  for (const FlashTarget& target : targets) {
    if (resumed_keys.count(ResumeKey(target)) == 0) channels.insert(target.cpm.ChannelKey());
  }
  return channels.size();
}

FleetOutcome RunFleet(const std::vector<FlashTarget>& targets,
                      const std::set<std::string>& resumed_keys, const FleetSettings& settings,
                      FleetEnvironment& environment) {
  return Fleet(targets, settings, environment).Run(resumed_keys);
}

}  // namespace zentor::tool
