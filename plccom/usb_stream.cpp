#include "plccom/usb_stream.h"

#include <algorithm>
#include <chrono>

#include "plccom/frame_stream_link.h"

namespace zentor {
namespace {

constexpr uint8_t kLatencyTimerMs = 3;
constexpr uint32_t kUsbBaudRate = 921600;
constexpr uint8_t kProbeSourceAddr = 0x7E;
constexpr uint32_t kProbeFrameSize = 6;
constexpr int kProbePasses = 2;
constexpr std::chrono::milliseconds kProbeWaitMs{500};

Status OpenFailure(FtStatus status) {
  StatusKind kind = StatusKind::kDriverFailed;
  if (status == kFtOtherError) kind = StatusKind::kDriverUnusable;
  if (status == kFtDeviceNotFound) kind = StatusKind::kNoDevice;
  if (status == kFtDeviceNotOpened) kind = StatusKind::kNoDeviceAnswered;
  return {kind, static_cast<int32_t>(status)};
}

}  // namespace

UsbStream::UsbStream(const UsbSettings& settings, const LinkServices& services)
    : settings_(settings), library_(services.d2xx), clock_(services.clock) {}

UsbStream::~UsbStream() { Close(); }

Status UsbStream::Open() {
  // An adapter still kept from an earlier open is released first.
  if (handle_valid_ && api_ != nullptr) api_->Close(handle_);
  handle_valid_ = false;
  api_ = library_ != nullptr ? library_->Load() : nullptr;
  if (api_ == nullptr || clock_ == nullptr) return OpenFailure(kFtOtherError);

  uint32_t devices = 0;
  const FtStatus listed = api_->ListDevices(&devices, nullptr, kFtListNumberOnly);
  if (listed != kFtOk) {
    // A list failure that happens to be one of the numbers above still says
    // what the driver said.
    return {StatusKind::kDriverFailed, static_cast<int32_t>(listed)};
  }
  if (devices == 0) return OpenFailure(kFtDeviceNotFound);

  for (uint32_t index = 0; index < devices; ++index) {
    FtHandle handle = nullptr;
    if (api_->Open(static_cast<int>(index), &handle) != kFtOk) continue;
    uint32_t device_type = 0;
    uint32_t device_id = 0;
    char serial_number[16] = {};
    char description[64] = {};
    if (api_->GetDeviceInfo(handle, &device_type, &device_id, serial_number, description,
                            nullptr) == kFtOk &&
        Probe(handle) == kFtOk) {
      handle_ = handle;
      handle_valid_ = true;
      return kStatusOk;
    }
    api_->Close(handle);
  }
  return OpenFailure(kFtDeviceNotOpened);
}

void UsbStream::Close() {
  if (handle_valid_ && api_ != nullptr) api_->Close(handle_);
  handle_ = nullptr;
  handle_valid_ = false;
  api_ = nullptr;
  if (library_ != nullptr && library_->IsLoaded()) library_->Unload();
}

void UsbStream::Configure(FtHandle handle) {
  api_->ResetDevice(handle);
  uint8_t latency_ms = 0;
  if (api_->GetLatencyTimer(handle, &latency_ms) == kFtOk) {
    api_->SetLatencyTimer(handle, kLatencyTimerMs);
  }
  api_->SetDataCharacteristics(handle, kFtBits8, kFtStopBits1, kFtParityEven);
  api_->SetFlowControl(handle, kFtFlowNone, 0, 0);
  api_->SetBaudRate(handle, kUsbBaudRate);
}

FtStatus UsbStream::Probe(FtHandle handle) {
  Configure(handle);
  FtStatus status = api_->Purge(handle, kFtPurgeRxTx);
  if (status != kFtOk) return status;

  // The FDL status request from the probe's own source address.
  uint8_t probe[kProbeFrameSize] = {};
  if (BuildFrame(kServiceFdlStatus, kProbeSourceAddr, settings_.plc_addr, 0, probe) !=
      kProbeFrameSize) {
    return kFtOtherError;
  }
  // Both passes always run; the second decides. The answer's content is not
  // looked at, only that six bytes came.
  uint8_t reply[kProbeFrameSize] = {};
  for (int pass = 0; pass < kProbePasses; ++pass) {
    uint32_t written = 0;
    status = api_->Write(handle, probe, kProbeFrameSize, &written);
    if (status != kFtOk) continue;
    clock_->Sleep(kProbeWaitMs);
    uint32_t queued = 0;
    status = api_->GetQueueStatus(handle, &queued);
    if (status != kFtOk) continue;
    if (queued != kProbeFrameSize) {
      status = kFtInvalidParameter;
      continue;
    }
    uint32_t read = 0;
    status = api_->Read(handle, reply, kProbeFrameSize, &read);
    if (status == kFtOk && read < kProbeFrameSize) status = kFtIoError;
  }
  return status;
}

bool UsbStream::Write(std::span<const uint8_t> frame) {
  uint32_t written = 0;
  // The driver takes a writable buffer; it does not change it.
  return api_->Write(handle_, const_cast<uint8_t*>(frame.data()),
                     static_cast<uint32_t>(frame.size()), &written) == kFtOk;
}

size_t UsbStream::Waiting() {
  uint32_t queued = 0;
  if (api_->GetQueueStatus(handle_, &queued) != kFtOk) return 0;
  return queued;
}

std::optional<size_t> UsbStream::Read(std::span<uint8_t> area) {
  uint32_t read = 0;
  if (api_->Read(handle_, area.data(), static_cast<uint32_t>(area.size()), &read) != kFtOk) {
    return std::nullopt;
  }
  return std::min<size_t>(read, area.size());
}

std::unique_ptr<Link> MakeUsbLink(const UsbSettings& settings, const LinkServices& services) {
  return std::make_unique<FrameStreamLink>(std::make_unique<UsbStream>(settings, services),
                                           kUsbRules, settings.own_addr, settings.plc_addr,
                                           services.clock, services.repeating);
}

}  // namespace zentor
