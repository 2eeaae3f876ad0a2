// The USB link: an FTDI-type USB-serial adapter driven through the D2XX driver
// library, which is loaded when the link is opened and released when it is
// closed. Frames travel bare at 921600 baud.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/d2xx_loader.h"
#include "plccom/synplccom.h"

namespace zentor {
namespace {

constexpr uint8_t kLatencyTimerMs = 3;
constexpr uint32_t kUsbBaudRate = 921600;
constexpr uint8_t kProbeSourceAddr = 0x7E;
constexpr uint32_t kProbeFrameSize = 6;
constexpr int kProbePasses = 2;
constexpr std::chrono::milliseconds kProbeWaitMs{500};
constexpr int kAnswerPolls = 100;
constexpr std::chrono::milliseconds kAnswerPollSleepMs{5};
constexpr size_t kRequestDataOffset = 8;
constexpr size_t kAnswerDataOffset = 7;

}  // namespace

D2xxLibrary& TSynPlcCom::UsbLibrary() const {
  return env_.d2xx != nullptr ? *env_.d2xx : ProcessD2xxLibrary();
}

FtStatus TSynPlcCom::OpenComUsb(uint8_t station) {
  // An adapter still kept from an earlier open is released first.
  if (usb_handle_valid_ && usb_api_ != nullptr) usb_api_->Close(usb_handle_);
  usb_handle_valid_ = false;
  usb_api_ = UsbLibrary().Load();
  if (usb_api_ == nullptr) return kFtOtherError;

  uint32_t devices = 0;
  FtStatus status = usb_api_->ListDevices(&devices, nullptr, kFtListNumberOnly);
  if (status != kFtOk) return status;
  if (devices == 0) return kFtDeviceNotFound;

  status = kFtDeviceNotOpened;
  for (uint32_t index = 0; index < devices; ++index) {
    FtHandle handle = nullptr;
    if (usb_api_->Open(static_cast<int>(index), &handle) == kFtOk) {
      uint32_t device_type = 0;
      uint32_t device_id = 0;
      char serial_number[16] = {};
      char description[64] = {};
      if (usb_api_->GetDeviceInfo(handle, &device_type, &device_id, serial_number, description,
                                  nullptr) == kFtOk &&
          ProbeUsb(handle, station) == kFtOk) {
        usb_handle_ = handle;
        usb_handle_valid_ = true;
        return kFtOk;
      }
      usb_api_->Close(handle);
    }
    usb_handle_valid_ = false;
    status = kFtDeviceNotOpened;
  }
  return status;
}

void TSynPlcCom::CloseComUsb() {
  if (usb_handle_valid_ && usb_api_ != nullptr) usb_api_->Close(usb_handle_);
  usb_handle_ = nullptr;
  usb_handle_valid_ = false;
  usb_api_ = nullptr;
  D2xxLibrary& library = UsbLibrary();
  if (library.IsLoaded()) library.Unload();
}

FtStatus TSynPlcCom::ConfigUsb(FtHandle handle) {
  if (usb_api_ == nullptr) return kFtOtherError;
  usb_api_->ResetDevice(handle);
  uint8_t latency_ms = 0;
  if (usb_api_->GetLatencyTimer(handle, &latency_ms) == kFtOk) {
    usb_api_->SetLatencyTimer(handle, kLatencyTimerMs);
  }
  usb_api_->SetDataCharacteristics(handle, kFtBits8, kFtStopBits1, kFtParityEven);
  usb_api_->SetFlowControl(handle, kFtFlowNone, 0, 0);
  return usb_api_->SetBaudRate(handle, kUsbBaudRate);
}

FtStatus TSynPlcCom::PurgeUsb(FtHandle handle) {
  if (usb_api_ == nullptr) return kFtOtherError;
  return usb_api_->Purge(handle, kFtPurgeRxTx);
}

FtStatus TSynPlcCom::ProbeUsb(FtHandle handle, uint8_t station) {
  if (usb_api_ == nullptr) return kFtOtherError;
  ConfigUsb(handle);
  FtStatus status = PurgeUsb(handle);
  if (status != kFtOk) return status;

  // The FDL status request from the probe's own source address.
  uint8_t probe[kProbeFrameSize] = {};
  if (zentor::BuildFrame(kServiceFdlStatus, kProbeSourceAddr, station, 0, probe) !=
      kProbeFrameSize) {
    return kFtOtherError;
  }
  static_assert(kProbeFrameSize <= kUsbReceiveSize);

  for (int pass = 0; pass < kProbePasses; ++pass) {
    uint32_t written = 0;
    status = usb_api_->Write(handle, probe, kProbeFrameSize, &written);
    if (status != kFtOk) continue;
    env_.clock->Sleep(kProbeWaitMs);
    uint32_t queued = 0;
    status = usb_api_->GetQueueStatus(handle, &queued);
    if (status != kFtOk) continue;
    if (queued != kProbeFrameSize) {
      status = kFtInvalidParameter;
      continue;
    }
    uint32_t read = 0;
    status = usb_api_->Read(handle, usb_rx_, kProbeFrameSize, &read);
    if (status == kFtOk && read < kProbeFrameSize) status = kFtIoError;
  }
  return status;
}

int TSynPlcCom::SendMessUsb(uint8_t service) {
  if (usb_api_ == nullptr || !usb_handle_valid_) return -1;
  const size_t length = BuildFrame(service, usb_tx_);
  if (length == 0) return -1;
  uint32_t written = 0;
  if (usb_api_->Write(usb_handle_, usb_tx_, static_cast<uint32_t>(length), &written) != kFtOk) {
    return -1;
  }
  ++RequestsSent;
  BytesSent += static_cast<uint32_t>(length);
  return 0;
}

int TSynPlcCom::RecMessUsb() {
  if (PlcAddr == kBroadcastAddr) {
    AnsLen = 0;
    return 0;
  }
  if (usb_api_ == nullptr || !usb_handle_valid_) return -1;
  uint32_t previous = 0;
  for (int poll = 0; poll < kAnswerPolls; ++poll) {
    uint32_t queued = 0;
    if (usb_api_->GetQueueStatus(usb_handle_, &queued) == kFtOk && queued != 0 &&
        queued == previous) {
      // More than the receive area holds is cut to it; no frame is that long.
      const uint32_t wanted = std::min<uint32_t>(queued, kUsbReceiveSize);
      uint32_t read = 0;
      if (usb_api_->Read(usb_handle_, usb_rx_, wanted, &read) == kFtOk) {
        const size_t got = std::min<size_t>(read, wanted);
        return CheckAnswer(std::span<const uint8_t>(usb_rx_, got)) ? 0 : -1;
      }
    }
    previous = queued;
    env_.clock->Sleep(kAnswerPollSleepMs);
  }
  return -1;
}

int TSynPlcCom::CommunicUsb(uint8_t service) {
  if (LinkKind != 'U') return -1;
  if (ReqLen > 0) {
    const size_t count = std::min<size_t>(ReqLen, kDataAreaSize);
    std::memcpy(usb_tx_ + kRequestDataOffset, ReqData, count);
  }
  if (SendMessUsb(service) != 0) return -1;
  if (RecMessUsb() != 0) return -1;
  const size_t count = std::min<size_t>(AnsLen, kDataAreaSize);
  if (count > 0) std::memcpy(AnsData, usb_rx_ + kAnswerDataOffset, count);
  return 0;
}

}  // namespace zentor
