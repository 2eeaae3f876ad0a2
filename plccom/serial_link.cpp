// The serial link of TSynPlcCom: bare frames over a COM port, the answer
// collected by polling the receive queue until it stands still.

#include <algorithm>
#include <cstring>
#include <string>

#include "plccom/serial_port.h"
#include "plccom/synplccom.h"

namespace zentor {
namespace {

constexpr int kFirstSerialPort = 1;
constexpr int kLastSerialPort = 6;
constexpr int kSerialDataBits = 8;
constexpr std::chrono::milliseconds kCanWriteTimeoutMs{100};
constexpr std::chrono::milliseconds kOutputBusySleepMs{100};
constexpr std::chrono::milliseconds kAfterSendSleepMs{5};
constexpr std::chrono::milliseconds kBeforeAnswerSleepMs{100};
constexpr std::chrono::milliseconds kCanReadTimeoutMs{100};
constexpr std::chrono::milliseconds kPollSleepMs{5};
constexpr std::chrono::milliseconds kMoreDataSleepMs{100};
constexpr int kAnswerPolls = 100;
constexpr size_t kRequestDataOffset = 8;
constexpr size_t kAnswerDataOffset = 7;

}  // namespace

int TSynPlcCom::OpenComSerial() {
  if (serial_port_) serial_port_->CloseSocket();
  serial_port_ = env_.make_serial ? env_.make_serial() : nullptr;
  if (serial_port_) {
    serial_port_->EnableRTSToggle(true);
    const int number =
        PortNumber >= kFirstSerialPort && PortNumber <= kLastSerialPort ? PortNumber : 1;
    serial_port_->Connect("COM" + std::to_string(number));
    serial_port_->Config(static_cast<uint32_t>(BaudRate), kSerialDataBits,
                         EvenParity ? kParityEven : kParityNone, kStopBitsOne, false, false);
  }
  // Open even when the port could not be opened: the first exchange then fails.
  return 1;
}

int TSynPlcCom::CloseComSerial() {
  if (serial_port_) {
    serial_port_->CloseSocket();
    serial_port_.reset();
  }
  return 0;
}

int TSynPlcCom::SendMessSerial(uint8_t service) {
  if (!serial_port_) return -1;
  serial_port_->Purge();
  if (!serial_port_->CanWrite(kCanWriteTimeoutMs)) env_.clock->Sleep(kOutputBusySleepMs);
  const size_t length = BuildFrame(service, serial_tx_);
  if (length == 0 || length > kSerialTransmitSize) return -1;
  const size_t written = serial_port_->SendBuffer(std::span<const uint8_t>(serial_tx_, length));
  env_.clock->Sleep(kAfterSendSleepMs);
  if (written < length) return -1;
  ++RequestsSent;
  BytesSent += static_cast<uint32_t>(length);
  return 0;
}

int TSynPlcCom::RecMessSerial() {
  if (!serial_port_) return -1;
  env_.clock->Sleep(kBeforeAnswerSleepMs);
  std::memset(serial_rx_, 0, sizeof(serial_rx_));
  size_t previous = 0;
  size_t fill = 0;
  for (int poll = 0; poll < kAnswerPolls; ++poll) {
    if (!serial_port_->CanRead(kCanReadTimeoutMs)) {
      env_.clock->Sleep(kPollSleepMs);
      continue;
    }
    const size_t waiting = serial_port_->WaitingData();
    if (waiting == 0 || waiting != previous) {
      // Still growing: read only once the count stands still for two polls.
      previous = waiting;
      env_.clock->Sleep(kPollSleepMs);
      continue;
    }
    // Never past the end of the receive area; an answer longer than the
    // longest frame is no answer.
    const size_t room = kSerialReceiveSize - fill;
    const size_t wanted = std::min(waiting, room);
    if (wanted == 0) return -1;
    const size_t got = serial_port_->RecvBuffer(std::span<uint8_t>(serial_rx_ + fill, wanted));
    if (got < wanted) return -1;
    if (CheckAnswer(std::span<const uint8_t>(serial_rx_, fill + got))) return 0;
    env_.clock->Sleep(kMoreDataSleepMs);
    if (serial_port_->WaitingData() == 0) return -1;
    fill += got;
    previous = 0;
  }
  return -1;
}

int TSynPlcCom::CommunicSerial(uint8_t service) {
  if (LinkKind != 'C') return -1;
  if (ReqLen > 0) {
    const size_t count = std::min<size_t>(ReqLen, kDataAreaSize);
    std::memcpy(serial_tx_ + kRequestDataOffset, ReqData, count);
  }
  if (SendMessSerial(service) != 0) return -1;
  if (RecMessSerial() != 0) return -1;
  const size_t count =
      std::min<size_t>({AnsLen, kDataAreaSize, kSerialReceiveSize - kAnswerDataOffset});
  std::memcpy(AnsData, serial_rx_ + kAnswerDataOffset, count);
  return 0;
}

}  // namespace zentor
