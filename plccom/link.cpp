#include "plccom/link.h"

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

std::string StatusText(const Status& status) {
  std::string text = StatusText(status.kind);
  if (status.detail == 0) return text;
  // The USB kinds carry the driver's status number, the others an error number.
  const bool driver = status.kind == StatusKind::kDriverUnusable ||
                      status.kind == StatusKind::kDriverFailed ||
                      status.kind == StatusKind::kNoDevice ||
                      status.kind == StatusKind::kNoDeviceAnswered;
  text += driver ? " (status " : " (error ";
  text += std::to_string(status.detail) + ")";
  return text;
}

}  // namespace zentor
