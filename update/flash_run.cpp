#include "update/flash_run.h"

#include <optional>
#include <string>

#include "base/path_text.h"
#include "base/trace.h"
#include "fwfile/firmware_image.h"
#include "fwfile/working_files.h"
#include "plccom/link_description.h"
#include "update/file_search.h"
#include "update/flash_session.h"

namespace zentor {
namespace {

constexpr size_t kRunHeaderStars = 56;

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

// The session's reports, passed on to the front-end and the log.
class RunObserver final : public FlashObserver {
 public:
  RunObserver(const FlashJob& job, RunFrontEnd& front, LogSink& log,
              const std::string& firmware_path, const FirmwareImage& image)
      : job_(job), front_(front), log_(log), firmware_path_(firmware_path), image_(image) {}

  void PhaseChanged(FlashPhase phase) override {
    if (phase == FlashPhase::kConnecting) front_.AddressReached(job_.address);
    // The working files appear when the module's part begins, as they always did.
    if (phase == FlashPhase::kIdentifying) LeaveWorkingFiles(firmware_path_, image_);
  }
  void ProgressBegins(int64_t maximum) override { front_.ProgressBegins(maximum); }
  void ProgressAt(int64_t position) override { front_.ProgressAt(position); }
  void ProgressEnds() override { front_.ProgressEnds(); }
  bool ConfirmFlash(const std::string& question) override {
    if (job_.unattended) return true;
    return front_.ShowBox({BoxKind::kConfirmation, question, job_.caption});
  }
  void WritingBegins(const std::string& module_text, const std::string& file_text) override {
    log_.WriteLine("module : " + module_text);
    log_.WriteLine("file   : " + file_text);
    front_.WritingBegins(module_text, file_text);
  }
  bool CancelRequested() override { return front_.CancelRequested(); }

 private:
  const FlashJob& job_;
  RunFrontEnd& front_;
  LogSink& log_;
  const std::string& firmware_path_;
  const FirmwareImage& image_;
};

class Run {
 public:
  Run(const FlashJob& job, RunFrontEnd& front, const RunContext& context)
      : job_(job), front_(front), context_(context) {}

  RunOutcome Go() {
    // Flushed per line, so the block is on disk even if the program dies.
    LogLine(std::string(kRunHeaderStars, '*'));
    LogLine(job_.caption);
    LogLine(context_.local_time ? context_.local_time() : std::string());

    RunResult result;
    result.slot = FlashSlot{job_.rack, job_.position};
    const std::optional<std::string> found =
        ResolveFirmwareFile(job_.file_text, context_.firmware_folders);
    if (!found) {
      result.stage = RunStage::kFileMissing;
      return Finish(result);
    }
    result.firmware_path = *found;
    LogLine(*found);

    // The file is read and decoded once: the run writes exactly these bytes.
    FirmwareResult<FirmwareImage> image = LoadFirmwareFile(*found);
    if (!image.ok()) {
      TraceF("{QXR} [ERR] FlashModule %s : %s", found->c_str(),
             FirmwareErrorText(image.error()).c_str());
      result.stage = RunStage::kFileNotDecoded;
      result.file_error = image.error();
      return Finish(result);
    }

    RunObserver observer(job_, front_, context_.log, *found, *image);
    FlashSession session(*image, result.slot, context_.clock, observer);
    const LinkServices& links = context_.links;
    const FlashJob& job = job_;
    result.flash = session.Run([&links, &job] {
      return OpenLink(job.link, job.address, job.port, job.station, links);
    });
    return Finish(result);
  }

 private:
  void LogLine(const std::string& line) {
    context_.log.WriteLine(line);
    context_.log.Flush();
  }

  void ShowBox(const RunReport& report) {
    if (job_.unattended && !report.box_when_unattended) return;
    front_.ShowBox({report.box_kind, report.box_text, job_.caption});
  }

  RunOutcome Finish(const RunResult& result) {
    const RunReport report = ReportRun(result);
    if (!report.reason.empty()) TraceF("{QXR} [ERR] Flash : %s", report.reason.c_str());
    if (report.box_before_log) ShowBox(report);
    LogLine(report.log_line);
    if (!report.box_before_log) ShowBox(report);
    if (report.has_error_box) front_.ShowBox({BoxKind::kError, report.error_text, job_.caption});
    return RunOutcome{report.exit_code, result};
  }

  const FlashJob& job_;
  RunFrontEnd& front_;
  const RunContext& context_;
};

}  // namespace

RunOutcome RunFlash(const FlashJob& job, RunFrontEnd& front, const RunContext& context) {
  return Run(job, front, context).Go();
}

}  // namespace zentor
