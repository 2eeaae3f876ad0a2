#include "plccom/serial_stream.h"

#include <string>

#include "plccom/frame_stream_link.h"

namespace zentor {
namespace {

constexpr int kFirstSerialPort = 1;
constexpr int kLastSerialPort = 6;
constexpr int kSerialDataBits = 8;
constexpr std::chrono::milliseconds kCanWriteTimeoutMs{100};
constexpr std::chrono::milliseconds kOutputBusySleepMs{100};

}  // namespace

SerialStream::SerialStream(const SerialSettings& settings, const LinkServices& services)
    : settings_(settings),
      make_port_(services.make_serial),
      clock_(services.clock),
      error_text_(services.error_text) {}

SerialStream::~SerialStream() { Close(); }

Status SerialStream::Open() {
  if (port_) port_->Close();
  port_ = make_port_ ? make_port_() : nullptr;
  if (port_) {
    // Asked for before the port is opened and configured, which apply it.
    port_->SetRtsToggle(true);
    const int number = settings_.port_number >= kFirstSerialPort &&
                               settings_.port_number <= kLastSerialPort
                           ? settings_.port_number
                           : kFirstSerialPort;
    open_error_ = 0;
    if (!port_->Open("COM" + std::to_string(number))) {
      open_error_ = port_->LastError();
    }
    port_->Configure(static_cast<uint32_t>(settings_.baud_rate), kSerialDataBits,
                     settings_.even_parity ? kParityEven : kParityNone, kStopBitsOne, false, false);
  }
  return kStatusOk;
}

void SerialStream::Close() {
  if (!port_) return;
  port_->Close();
  port_.reset();
}

void SerialStream::PrepareSend() {
  port_->Purge();
  if (!port_->CanWrite(kCanWriteTimeoutMs) && clock_ != nullptr) clock_->Sleep(kOutputBusySleepMs);
}

bool SerialStream::Write(std::span<const uint8_t> frame) {
  return port_->Write(frame) >= frame.size();
}

bool SerialStream::WaitReadable(std::chrono::milliseconds timeout) {
  return port_->CanRead(timeout);
}

size_t SerialStream::Waiting() { return port_->WaitingData(); }

Status SerialStream::Failure(StatusKind kind) const {
  const int64_t error = open_error_ != 0 ? open_error_ : (port_ ? port_->LastError() : 0);
  Status status{kind, static_cast<int32_t>(error), {}};
  if (error != 0 && error_text_) status.text = error_text_(error);
  return status;
}

std::optional<size_t> SerialStream::Read(std::span<uint8_t> area) { return port_->Read(area); }

std::unique_ptr<Link> MakeSerialLink(const SerialSettings& settings, const LinkServices& services) {
  return std::make_unique<FrameStreamLink>(std::make_unique<SerialStream>(settings, services),
                                           kSerialRules, settings.own_addr, settings.plc_addr,
                                           services.clock, services.repeating);
}

}  // namespace zentor
