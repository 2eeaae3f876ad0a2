#include "plccom/link.h"

#include "plccom/d2xx_api.h"

namespace zentor {

const char* StatusText(StatusKind kind) {
  switch (kind) {
    case StatusKind::kOk:
      return "success";
    case StatusKind::kNotOpen:
      return "the link is not open";
    case StatusKind::kServiceMissing:
      return "a system service the link needs was not provided";
    case StatusKind::kInvalidRequest:
      return "the request asks for nothing";
    case StatusKind::kRefusedService:
      return "the service code has no request frame";
    case StatusKind::kSocketFailed:
      return "the socket could not be created";
    case StatusKind::kConnectFailed:
      return "the socket could not be connected";
    case StatusKind::kSendFailed:
      return "the request could not be sent";
    case StatusKind::kReceiveFailed:
      return "the answer could not be received";
    case StatusKind::kNoAnswer:
      return "no valid answer came in time";
    case StatusKind::kForeignAnswer:
      return "an answer to another request came";
    case StatusKind::kBadAnswer:
      return "the answer was not a valid frame";
    case StatusKind::kDriverUnusable:
      return "the USB driver library is missing or incomplete";
    case StatusKind::kDriverFailed:
      return "the USB driver reported an error";
    case StatusKind::kNoDevice:
      return "no USB adapter is attached";
    case StatusKind::kNoDeviceAnswered:
      return "no USB adapter answered the status request";
    case StatusKind::kCancelled:
      return "stopped on request";
  }
  return "unknown status";
}

namespace {

bool IsDriverKind(StatusKind kind) {
  return kind == StatusKind::kDriverUnusable || kind == StatusKind::kDriverFailed ||
         kind == StatusKind::kNoDevice || kind == StatusKind::kNoDeviceAnswered;
}

// The USB driver's status numbers in words, by the names the driver gives
// them; nullptr for a number it does not name.
const char* DriverStatusWords(int32_t status) {
  switch (status) {
    case 1:
      return "invalid handle";
    case kFtDeviceNotFound:
      return "device not found";
    case kFtDeviceNotOpened:
      return "device not opened";
    case kFtIoError:
      return "input/output error";
    case 5:
      return "insufficient resources";
    case kFtInvalidParameter:
      return "invalid parameter";
    case kFtOtherError:
      return "other error";
    default:
      return nullptr;
  }
}

}  // namespace

std::string StatusDetailText(const Status& status) {
  if (!status.text.empty()) return status.text;
  if (status.detail == 0) return {};
  if (IsDriverKind(status.kind)) {
    const char* words = DriverStatusWords(status.detail);
    return words != nullptr ? std::string(words) + ", status " + std::to_string(status.detail)
                            : "status " + std::to_string(status.detail);
  }
  return "error " + std::to_string(status.detail);
}

std::string StatusText(const Status& status) {
  std::string text = StatusText(status.kind);
  // The driver's status that makes the kind adds nothing to its text.
  if ((status.kind == StatusKind::kDriverUnusable && status.detail == kFtOtherError) ||
      (status.kind == StatusKind::kNoDevice && status.detail == kFtDeviceNotFound)) {
    return text;
  }
  const std::string detail = StatusDetailText(status);
  if (detail.empty()) return text;
  return text + " (" + detail + ")";
}

}  // namespace zentor
