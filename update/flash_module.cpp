#include "update/flash_module.h"

#include <cstdio>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "base/trace.h"
#include "fwfile/firmware_image.h"
#include "fwfile/working_files.h"
#include "update/fcequil2.h"
#include "update/tunnel.h"

namespace zentor {
namespace {

constexpr uint16_t kCpmControlWord = 0x0041;
constexpr uint64_t kBlockSize = 200;
constexpr uint32_t kImageBaseAddress = 0x80000000;
constexpr uint32_t kClosingAddress = 0x80010000;
// Image offsets beyond this would run past the module's 32-bit address space.
constexpr uint64_t kMaxImageSize = 0x80000000;
constexpr uint8_t kBusyBit = 0x20;
constexpr size_t kStatusByteIndex = 2;
constexpr int kBlockPollLimit = 50;
constexpr int kClosingPollLimit = 10;
constexpr uint32_t kFirstPollWaitMs = 1000;
constexpr uint32_t kPollWaitMs = 60;
constexpr uint32_t kClosingFirstWaitMs = 5000;
constexpr uint32_t kClosingPollWaitMs = 1000;
constexpr const char* kTextSuccess = "Firmware write successful";
constexpr const char* kTextFailed = "Firmware write failed";

struct Run {
  FlashUi& ui;
  CpmClient& plc;
  Clock& clock;
  RunState& state;
  uint8_t rack;
  uint8_t position;
};

// Decodes the .zpk file once, in memory: the run writes exactly these bytes.
// A file that does not convert is traced with its reason.
bool PrepareImage(const std::string& firmware_path, FirmwareImage& image) {
  FirmwareResult<FirmwareImage> loaded = LoadFirmwareFile(firmware_path);
  if (!loaded.ok()) {
    TraceF("{QXR} [ERR] FlashModule %s : %s", firmware_path.c_str(),
           FirmwareErrorText(loaded.error()).c_str());
    return false;
  }
  image = std::move(*loaded);
  return true;
}

// Leaves the working files beside the .zpk file for people to look at. They
// are never read back, so one that cannot be written is only traced.
void LeaveWorkingFiles(const std::string& firmware_path, const FirmwareImage& image) {
  for (const WorkingFileReport& report : WriteWorkingFiles(firmware_path, image)) {
    if (report.outcome == WorkingFileOutcome::kIsFirmwareFile) {
      TraceF("{QXR} FlashModule %s is the firmware file, not written",
             report.path.string().c_str());
    } else if (report.outcome == WorkingFileOutcome::kFailed) {
      TraceF("{QXR} [ERR] FlashModule %s not written : %s", report.path.string().c_str(),
             report.error.message().c_str());
    }
  }
}

// Polls the module's status until the busy bit clears. wait_ms is waited
// before each request and becomes later_wait_ms after its first use. False
// when an exchange fails, a status answer is too short to carry the status
// byte, or the module is still busy after limit requests.
bool WaitWhileBusy(Run& run, std::span<const uint8_t> status_request, int limit, uint32_t& wait_ms,
                   uint32_t later_wait_ms) {
  uint8_t status = kBusyBit;
  int polls = 0;
  std::vector<uint8_t> answer;
  while ((status & kBusyBit) != 0) {
    if (polls == limit) return false;
    run.ui.WaitProcessingMessages(wait_ms);
    wait_ms = later_wait_ms;
    ++polls;
    answer.clear();
    if (!PosliTunelem(run.plc, run.clock, status_request, answer)) return false;
    // No answer bytes: still busy. One or two bytes carry no status byte.
    if (answer.empty()) continue;
    if (answer.size() <= kStatusByteIndex) return false;
    status = answer[kStatusByteIndex];
  }
  return true;
}

// Parts from the first control word to the closing poll; true only when the
// closing write was acknowledged and the module reported not busy.
bool WriteImage(Run& run, const FirmwareImage& firmware) {
  run.plc.SetControlWord(kCpmControlWord);
  const std::vector<uint8_t>& image = firmware.bytes;
  const uint64_t size = image.size();
  run.ui.SetProgressPosition(0);
  run.ui.SetProgressMax(static_cast<int64_t>((size + kBlockSize) / kBlockSize));
  run.ui.ShowProgress();
  if (size > kMaxImageSize) return false;

  ModuleIdent ident{};
  if (!ReadModuleIdent(run.plc, run.clock, run.rack, run.position, ident)) return false;
  const std::string module_text = ModuleIdentText(ident);
  const std::string& file_text = firmware.ident_text;

  if (!run.state.AutomatMode) {
    std::string question = "Ident string actual FW\n " + module_text + "\n\n";
    question += "Ident string flash file\n " + file_text + "\n\n\n";
    question += "Flash new version?";
    if (!run.ui.ConfirmYesNo(question, run.ui.Caption())) return false;
  }

  if (run.state.LogFile.IsOpen()) {
    run.state.LogFile.Write("module : %s\n", module_text.c_str());
    run.state.LogFile.Write("file   : %s\n", file_text.c_str());
  }

  uint32_t poll_wait_ms = kFirstPollWaitMs;
  uint64_t offset = firmware.start_offset;
  run.ui.StepProgress(static_cast<int64_t>(offset / kBlockSize));
  const std::vector<uint8_t> status_request = BuildStatusRead(run.rack, run.position);
  while (offset < size) {
    const uint64_t length = offset + kBlockSize < size ? kBlockSize : size - offset;
    const std::span<const uint8_t> data(image.data() + offset, static_cast<size_t>(length));
    const uint32_t target = kImageBaseAddress + static_cast<uint32_t>(offset);
    const bool acknowledged =
        PosliTunelemE5(run.plc, run.clock, BuildWriteBlock(run.rack, run.position, data, target));
    run.ui.StepProgress(1);
    if (!acknowledged) return false;
    if (!WaitWhileBusy(run, status_request, kBlockPollLimit, poll_wait_ms, kPollWaitMs)) {
      return false;
    }
    offset += length;
  }

  const std::vector<uint8_t> closing = BuildWriteBlock(run.rack, run.position, {}, kClosingAddress);
  run.ui.WaitProcessingMessages(poll_wait_ms);
  if (!PosliTunelemE5(run.plc, run.clock, closing)) return false;
  uint32_t closing_wait_ms = kClosingFirstWaitMs;
  return WaitWhileBusy(run, status_request, kClosingPollLimit, closing_wait_ms, kClosingPollWaitMs);
}

void ShowAndLogResult(Run& run, bool succeeded) {
  const char* text = succeeded ? kTextSuccess : kTextFailed;
  run.state.ResultCode = succeeded ? kResultOk : kResultWriteFailed;
  if (!run.state.AutomatMode) {
    run.ui.ShowResult(text, run.ui.Caption(),
                      succeeded ? FlashUi::ResultIcon::kInformation : FlashUi::ResultIcon::kError);
  }
  if (run.state.LogFile.IsOpen()) {
    run.state.LogFile.Write("result : %s\n", text);
    run.state.LogFile.Flush();
  }
}

}  // namespace

void FlashModule(FlashUi& ui, CpmClient& plc, uint8_t rack, const std::string& firmware_path,
                 uint8_t position, RunState& state, Clock& clock) {
  Run run{ui, plc, clock, state, rack, position};

  // A firmware file that yields no image sends nothing to the CPM but is
  // still reported as a failed write.
  FirmwareImage image;
  bool prepared = false;
  try {
    prepared = PrepareImage(firmware_path, image);
    if (prepared) LeaveWorkingFiles(firmware_path, image);
  } catch (...) {
    ShowAndLogResult(run, false);
    throw;
  }
  if (!prepared) {
    ShowAndLogResult(run, false);
    return;
  }

  bool succeeded = false;
  std::exception_ptr error;
  try {
    succeeded = WriteImage(run, image);
  } catch (...) {
    error = std::current_exception();
    succeeded = false;
  }

  // Every way out after the image is ready passes through this report.
  ui.HideProgress();
  try {
    plc.SetControlWord(kCpmControlWord);
  } catch (...) {
    if (!error) error = std::current_exception();
    succeeded = false;
  }
  ShowAndLogResult(run, succeeded);
  image = FirmwareImage{};
  if (error) std::rethrow_exception(error);
}

}  // namespace zentor
