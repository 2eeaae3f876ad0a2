#include "update/flash_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/path_text.h"
#include "base/trace.h"
#include "fwfile/firmware_image.h"
#include "fwfile/working_files.h"
#include "plccom/eth_link.h"
#include "plccom/link_description.h"
#include "update/file_search.h"
#include "update/flash_session.h"

namespace zentor {
namespace {

constexpr size_t kRunHeaderStars = 56;
constexpr char kReasonPrefix[] = "reason : ";
constexpr char kAllowedPrefix[] = "allowed : ";
constexpr char kWarningPrefix[] = "warning : ";
constexpr char kSha256Prefix[] = "sha256 : ";
constexpr char kTargetPrefix[] = "target : ";
constexpr char kNotePrefix[] = "note : ";
constexpr char kDurationPrefix[] = "duration : ";
constexpr char kWaitedPrefix[] = "waited : ";
// A wait shorter than the log's tenth of a second is no wait for a person.
constexpr uint32_t kLeastWaitShownMs = 100;
constexpr double kMsPerSecond = 1000.0;

bool IsEthernet(const std::string& link) {
  return !link.empty() && (link[0] == 'E' || link[0] == 'e');
}

// "7.3 s".
std::string DurationText(uint32_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u s", milliseconds / 1000, milliseconds % 1000 / 100);
  return text;
}

uint32_t BlockCountOf(const FirmwareImage& image) {
  const uint64_t size = image.bytes.size();
  const uint64_t start = image.start_offset;
  return start < size ? static_cast<uint32_t>((size - start + kBlockSize - 1) / kBlockSize) : 0;
}

// Leaves the working files beside the .zpk file for people to look at. They
// are never read back, so one that cannot be written is only traced.
void LeaveWorkingFiles(const std::string& firmware_path, const FirmwareImage& image) {
  for (const WorkingFileReport& report : WriteWorkingFiles(firmware_path, image)) {
    if (report.outcome == WorkingFileOutcome::kIsFirmwareFile) {
      TraceF("{QXR} FlashModule %s is the firmware file, not written",
             PathText(report.path).c_str());
    } else if (report.outcome == WorkingFileOutcome::kFailed) {
      TraceF("{QXR} [ERR] FlashModule %s not written : %s", PathText(report.path).c_str(),
             report.error.message().c_str());
    }
  }
}

// The run's boxes, shown by the front-end, with the time they waited for the
// person added up on the run's clock: the run's duration leaves it out.
class TimedBoxes {
 public:
  TimedBoxes(RunFrontEnd& front, Clock& clock) : front_(front), clock_(clock) {}

  bool Show(const BoxRequest& request) {
    const uint32_t shown = clock_.TickCount();
    const bool answer = front_.ShowBox(request);
    waited_ms_ += TicksBetween(shown, clock_.TickCount());
    return answer;
  }
  uint32_t waited_ms() const { return waited_ms_; }

 private:
  RunFrontEnd& front_;
  Clock& clock_;
  uint32_t waited_ms_ = 0;
};

// The session's reports, passed on to the front-end, the progress and the log.
class RunObserver final : public FlashObserver {
 public:
  RunObserver(const FlashJob& job, RunFrontEnd& front, TimedBoxes& boxes, LogSink& log,
              const std::string& firmware_path, const FirmwareImage& image, FlashProgress& progress,
              RunResult& result, std::optional<std::string>& module_text)
      : job_(job),
        front_(front),
        boxes_(boxes),
        log_(log),
        firmware_path_(firmware_path),
        image_(image),
        progress_(progress),
        result_(result),
        module_text_(module_text) {}

  void PhaseChanged(FlashPhase phase) override {
    phase_ = phase;
    if (phase == FlashPhase::kConnecting) front_.AddressReached(job_.address.text);
    // The working files appear when the module's part begins, as they always did.
    if (phase == FlashPhase::kIdentifying) LeaveWorkingFiles(firmware_path_, image_);
    progress_.PhaseChanged(phase);
    front_.ProgressChanged(progress_.View());
  }
  void ProgressBegins(int64_t maximum) override { front_.ProgressBegins(maximum); }
  void ProgressAt(int64_t position) override { front_.ProgressAt(position); }
  void ProgressEnds() override { front_.ProgressEnds(); }
  bool ConfirmFlash(const std::string& question) override {
    if (job_.unattended) return true;
    return boxes_.Show({BoxKind::kConfirmation, question, job_.caption});
  }
  bool ConfirmWrite(const FlashConfirmation& confirmation) override {
    module_text_ = confirmation.module_text;
    if (job_.unattended) return true;
    BoxRequest box{BoxKind::kConfirmation, confirmation.question, job_.caption};
    box.warning = confirmation.idents_differ;
    return boxes_.Show(box);
  }
  void OtherFamily(const std::string& module_family, const std::string& file_family) override {
    const std::string text = OtherFamilyText(module_family, file_family);
    if (job_.other_family == OtherFamilyRule::kAllow) {
      result_.allowed.push_back({"allow-other-family", text});
    } else if (job_.unattended) {
      // Nobody is asked, so the question's warning is said instead.
      result_.warnings.push_back(text);
      front_.Warning(text);
    }
  }
  void WritingBegins(const std::string& module_text, const std::string& file_text) override {
    log_.WriteLine(LogSafeText("module : " + module_text));
    log_.WriteLine(LogSafeText("file   : " + file_text));
    front_.WritingBegins(module_text, file_text);
  }
  void ModuleNowReads(const std::string& module_text) override {
    log_.WriteLine(LogSafeText("now    : " + module_text));
  }
  void BlockBegins(uint32_t block, uint32_t block_count) override {
    progress_.BlockBegins(block, block_count);
    front_.ProgressChanged(progress_.View());
  }
  void Waiting(uint32_t milliseconds) override {
    progress_.Waiting(milliseconds);
    front_.ProgressChanged(progress_.View());
  }
  // A long wait moves the bar and the time left on, slice by slice.
  void WaitGoesOn(uint32_t /*waited_ms*/, uint32_t /*milliseconds*/) override {
    front_.ProgressChanged(progress_.View());
  }
  void PollBegins(uint32_t read, uint32_t limit) override {
    progress_.PollBegins(read, limit);
    front_.ProgressChanged(progress_.View());
  }
  // The link sends a request again (LinkServices::repeating).
  void Repeating(const LinkRepeat& repeat) {
    progress_.Repeating(repeat);
    front_.ProgressChanged(progress_.View());
  }
  bool CancelRequested() override { return front_.CancelRequested(); }

  // Whether the link is to stop before its next attempt: on request, except
  // for the control word that ends every session, which puts the CPM back as
  // it was, unless the run is abandoned.
  bool StopLink() {
    return (phase_ != FlashPhase::kFinishing && front_.CancelRequested()) ||
           front_.AbandonRequested();
  }

 private:
  const FlashJob& job_;
  RunFrontEnd& front_;
  TimedBoxes& boxes_;
  LogSink& log_;
  const std::string& firmware_path_;
  const FirmwareImage& image_;
  FlashProgress& progress_;
  RunResult& result_;
  std::optional<std::string>& module_text_;
  FlashPhase phase_ = FlashPhase::kOpening;
};

// The module's identification text as a record keeps it: without the blank
// a readable text ends with.
std::string RecordedIdent(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The file as the history names it: its absolute path, or the name as given
// when it was not found.
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

HistoryResult HistoryResultOf(const RunResult& result, int exit_code) {
  switch (result.stage) {
    case RunStage::kFileMissing:
      return HistoryResult::kFailed;
    case RunStage::kFileNotDecoded:
    case RunStage::kNotApproved:
    case RunStage::kModuleLocked:
    case RunStage::kNoRunLock:
      return HistoryResult::kRefused;
    case RunStage::kSession:
      break;
  }
  switch (result.flash.outcome) {
    case FlashOutcome::kDeclined:
      return HistoryResult::kDeclined;
    case FlashOutcome::kCancelled:
      return HistoryResult::kCancelled;
    case FlashOutcome::kImageRefused:
    case FlashOutcome::kOtherFamily:
      return HistoryResult::kRefused;
    default:
      return exit_code == 0 ? HistoryResult::kWritten : HistoryResult::kFailed;
  }
}

class Run {
 public:
  Run(const FlashJob& job, RunFrontEnd& front, const RunContext& context)
      : job_(job),
        front_(front),
        context_(context),
        boxes_(front, context.clock),
        start_tick_(context.clock.TickCount()) {}

  RunOutcome Go() {
    // The block goes whole into the log at the run's end (when the log takes
    // blocks); each line is on the disk as it is written either way, so the
    // block survives a program that dies.
    block_ = context_.log.OpenBlock();
    log_ = block_ ? block_.get() : &context_.log;
    LogLine(std::string(kRunHeaderStars, '*'));
    LogLine(job_.caption);
    LogLine(context_.local_time ? context_.local_time() : std::string());

    RunResult result;
    result.slot = FlashSlot{job_.rack, job_.position};
    result.target = TargetText(job_);
    result.cpm = JobCpmPlace(job_);
    result.file_text = job_.file_text;
    const std::optional<std::string> found =
        ResolveFirmwareFile(job_.file_text, context_.firmware_folders);
    if (!found) {
      result.stage = RunStage::kFileMissing;
      return Finish(result);
    }
    result.firmware_path = *found;
    LogLine(*found);

    // A port that is no port: nothing is sent, as for an address the link
    // refuses.
    if (!job_.port_problem.empty()) {
      result.flash.outcome = FlashOutcome::kCpmNotReachable;
      result.flash.step = FlashStep::kOpen;
      result.flash.message = job_.port_problem;
      return Finish(result);
    }

    // The file is read and decoded once: the run writes exactly these bytes.
    FirmwareResult<FirmwareImage> image =
        LoadFirmwareFile(*found, {.ignore_checksums = job_.ignore_hex_checksums});
    if (!image.ok()) {
      TraceF("{QXR} [ERR] FlashModule %s : %s", found->c_str(),
             FirmwareErrorText(image.error()).c_str());
      result.stage = RunStage::kFileNotDecoded;
      result.file_error = image.error();
      return Finish(result);
    }
    result.file_sha256 = image->file_sha256;
    result.image_sha256 = image->image_sha256;
    // An approved list judges the file before anything is sent.
    if (context_.approved != nullptr) {
      if (std::optional<std::string> refusal =
              ApprovalRefusal(*context_.approved, image->file_sha256)) {
        result.stage = RunStage::kNotApproved;
        result.not_approved = std::move(*refusal);
        return Finish(result);
      }
    }
    if (image->ignored_checksums > 0) {
      const size_t count = image->ignored_checksums;
      result.allowed.push_back(
          {"ignore-hex-checksums", std::to_string(count) +
                                       (count == 1 ? " HEX record" : " HEX records") +
                                       " with a wrong checksum"});
    }

    // One run per module: held until the run has ended. Without its lock
    // nothing is written, as another run could be writing the module.
    const RunLockResult lock = TakeRunLock(
        context_.locks,
        RunLockName(job_.link, job_.address, job_.station, job_.rack, job_.position),
        "FlashModule");
    if (lock.outcome == RunLockOutcome::kBusy) {
      result.stage = RunStage::kModuleLocked;
      return Finish(result);
    }
    if (lock.outcome == RunLockOutcome::kUnavailable) {
      result.stage = RunStage::kNoRunLock;
      result.lock_problem = lock.detail;
      return Finish(result);
    }

    image_ = &*image;
    FlashProgress progress(context_.clock, CpmText(job_), result.slot, BlockCountOf(*image));
    RunObserver observer(job_, front_, boxes_, *log_, *found, *image, progress, result,
                         ident_before_);
    FlashSession session(*image, result.slot, context_.clock, observer);
    session.SetTarget(result.target, FileName(*found));
    session.SetOtherFamilyRule(job_.other_family);
    session.SetVerify(job_.verify);
    // The link asks the run before every attempt, so an interruption stops
    // it between two exchanges, also while it repeats one.
    LinkServices links = context_.links;
    const std::function<bool()> outer_stop = context_.links.stop_requested;
    links.stop_requested = [&observer, outer_stop] {
      return observer.StopLink() || (outer_stop && outer_stop());
    };
    // Each repeat of a request shows in the progress.
    const std::function<void(const LinkRepeat&)> outer_repeating = context_.links.repeating;
    links.repeating = [&observer, outer_repeating](const LinkRepeat& repeat) {
      observer.Repeating(repeat);
      if (outer_repeating) outer_repeating(repeat);
    };
    const FlashJob& job = job_;
    result.flash = session.Run([&links, &job] {
      return OpenJobLink(job, links);
    });
    progress.Finished(result.flash.ok());
    front_.ProgressChanged(progress.View());
    return Finish(result);
  }

 private:
  void LogLine(const std::string& line) {
    log_->WriteLine(LogSafeText(line));
    log_->Flush();
  }

  static std::string FileName(const std::string& path) {
    return path.substr(FolderOf(path).size());
  }

  void ShowBox(const RunReport& report) {
    if (job_.unattended && !report.box_when_unattended) return;
    boxes_.Show({report.box_kind, report.box_text, job_.caption});
  }

  RunOutcome Finish(const RunResult& result) {
    const RunReport report = ReportRun(result);
    if (!report.reason.empty()) TraceF("{QXR} [ERR] Flash : %s", report.reason.c_str());
    if (report.box_before_log) ShowBox(report);
    // The designed block ends with the result (or check) line; what this
    // run adds comes after it.
    log_->WriteLine(LogSafeText(report.log_line));
    if (!report.reason.empty()) log_->WriteLine(LogSafeText(kReasonPrefix + report.reason));
    for (const std::string& warning : result.warnings) {
      log_->WriteLine(LogSafeText(kWarningPrefix + warning));
    }
    for (const RunOverride& allowed : result.allowed) {
      log_->WriteLine(LogSafeText(kAllowedPrefix + allowed.text + " (--" + allowed.name + ")"));
    }
    if (!report.note.empty()) log_->WriteLine(LogSafeText(kNotePrefix + report.note));
    log_->WriteLine(LogSafeText(kTargetPrefix + report.target));
    if (!result.image_sha256.empty()) {
      log_->WriteLine(LogSafeText(kSha256Prefix + result.image_sha256));
    }
    // The run's own time: what the boxes waited for the person is said apart.
    const uint32_t elapsed_ms = TicksBetween(start_tick_, context_.clock.TickCount());
    const uint32_t waited_ms = std::min(boxes_.waited_ms(), elapsed_ms);
    own_ms_ = elapsed_ms - waited_ms;
    LogLine(kDurationPrefix + DurationText(own_ms_));
    if (waited_ms >= kLeastWaitShownMs) LogLine(kWaitedPrefix + DurationText(waited_ms));
    // The whole block into the log, before any box that waits for a person.
    log_ = &context_.log;
    block_.reset();
    if (!report.box_before_log) ShowBox(report);
    if (report.has_error_box) boxes_.Show({BoxKind::kError, report.error_text, job_.caption});
    Record(result, report);
    return RunOutcome{report.exit_code, result, report};
  }

  void Record(const RunResult& result, const RunReport& report) {
    if (context_.history == nullptr) return;
    HistoryRecord record;
    record.cpm = HistoryCpmText(job_);
    record.rack = job_.rack;
    record.pos = job_.position;
    if (ident_before_) record.ident_before = RecordedIdent(*ident_before_);
    record.ident_after = result.flash.ident_after;
    record.firmware =
        AbsolutePath(result.firmware_path.empty() ? job_.file_text : result.firmware_path);
    record.file_sha256 = result.file_sha256;
    record.image_sha256 = result.image_sha256;
    record.result = HistoryResultText(HistoryResultOf(result, report.exit_code));
    record.reason = report.reason;
    record.exit_code = report.exit_code;
    // As the log's duration: the run's own time, without the boxes' waits.
    record.seconds = static_cast<double>(own_ms_) / kMsPerSecond;
    for (const RunOverride& allowed : result.allowed) record.allowed.push_back(allowed.name);
    context_.history->Append(std::move(record));
  }

  const FlashJob& job_;
  RunFrontEnd& front_;
  const RunContext& context_;
  TimedBoxes boxes_;
  uint32_t start_tick_;
  // The run's time without the boxes' waits, once the log block has it.
  uint32_t own_ms_ = 0;
  // The image once decoded, and the module's text once read.
  const FirmwareImage* image_ = nullptr;
  std::optional<std::string> ident_before_;
  std::unique_ptr<LogSink> block_;
  LogSink* log_ = nullptr;
};

}  // namespace

std::string TargetText(const FlashJob& job) {
  const std::string slot =
      " rack " + std::to_string(job.rack) + " pos " + std::to_string(job.position);
  if (IsEthernet(job.link)) return CpmText(job) + slot;
  return job.link + " " + job.link_data + " station " + job.station + slot;
}

std::string HistoryCpmText(const FlashJob& job) {
  if (IsEthernet(job.link)) return CpmText(job);
  if (job.link == "U" || job.link == "u") return "U:" + job.station;
  return job.link + ":" + job.link_data + ":" + job.station;
}

std::string CpmText(const FlashJob& job) {
  if (!IsEthernet(job.link)) return job.link;
  const uint16_t port = job.address.port == 0 ? kDefaultEthPort : job.address.port;
  return job.address.text + ":" + std::to_string(port);
}

CpmPlace JobCpmPlace(const FlashJob& job) {
  CpmPlace place{CpmText(job), LinkKind::kSerial};
  if (IsEthernet(job.link)) place.kind = LinkKind::kEthernet;
  if (job.link == "U" || job.link == "u") place.kind = LinkKind::kUsb;
  return place;
}

OpenedLink OpenJobLink(const FlashJob& job, const LinkServices& links) {
  if (IsEthernet(job.link)) return OpenEthernetLink(job.address, links);
  return OpenLink(job.link, job.link_data, 0, job.station, links);
}

std::string RunSummaryLine(const RunReport& report) {
  std::string line = report.result_text + " (" + report.target + ")";
  if (!report.reason.empty()) line += ": " + report.reason;
  if (!report.note.empty()) line += ": " + report.note;
  return LogSafeText(line);
}

RunOutcome RunFlash(const FlashJob& job, RunFrontEnd& front, const RunContext& context) {
  return Run(job, front, context).Go();
}

}  // namespace zentor
