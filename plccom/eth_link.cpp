#include "plccom/eth_link.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/trace.h"

namespace zentor {
namespace {

constexpr uint8_t kEthMarker = 0x02;
constexpr size_t kFrameDataOffset = 8;      // request data behind SD2 LE LEr SD2 DA SA FC service
constexpr size_t kAnswerDataOffset = 7;     // answer data behind SD2 LE LEr SD2 DA SA FC
constexpr size_t kAnswerHeaderChecked = 3;  // request number and marker
// How long one attempt waits for its answer, in slices that end early when a
// datagram comes.
constexpr uint32_t kAnswerWaitMs = 1000;
constexpr std::chrono::milliseconds kPollSliceMs{10};
// Datagrams looked at, and wait slices begun, in one answer wait at most:
// time ends the wait on a real clock; these end it on a clock that stands
// still (a socket that keeps saying a datagram is there and gives none).
constexpr int kMaxDatagramsPerWait = 1000;
constexpr int kMaxSlicesPerWait = 1000;
constexpr std::chrono::milliseconds kRetryPauseMs{10};
constexpr uint32_t kStatusRequestAttempts = 3;
// One at once, one more at once, then one after each repeat line.
constexpr uint32_t kAttemptsPerExchange = 4;
// Bounds the drain so a flood of datagrams cannot hold a request back forever.
constexpr int kMaxDrainedDatagrams = 64;

constexpr const char* kRepeatLines[] = {
    "{QXR} [WAR] TSynPlcCom::CommunicEth 1.repete TSynPlcCom::CommunicEth",
    "{QXR} [WAR] TSynPlcCom::CommunicEth 2.repete TSynPlcCom::CommunicEth",
};
constexpr const char* kGiveUpLine =
    "{QXR} [ERR] TSynPlcCom::CommunicEth comm error TSynPlcCom::CommunicEth";

}  // namespace

EthLink::EthLink(EthSettings settings, LinkServices services)
    : settings_(std::move(settings)), services_(std::move(services)) {}

EthLink::~EthLink() { Close(); }

Status EthLink::Open() {
  armed_ = true;
  open_ = false;
  if (services_.clock == nullptr) return {StatusKind::kServiceMissing, 0};
  socket_ = services_.make_socket ? services_.make_socket() : nullptr;
  if (socket_ == nullptr) {
    TraceF("socket(1) failed; %d", -1);
    return {StatusKind::kSocketFailed, -1};
  }
  int error = socket_->Open();
  if (error != 0) {
    TraceF("socket(1) failed; %d", error);
    return Failed(StatusKind::kSocketFailed, error);
  }
  error = socket_->SetNonBlocking();
  if (error != 0) {
    TraceF("ioctlsocket(1) failed; %d", error);
    return Failed(StatusKind::kSocketFailed, error);
  }
  error = socket_->Connect(settings_.cpm);
  if (error != 0) {
    TraceF("connect(1) failed: %d", error);
    return Failed(StatusKind::kConnectFailed, error);
  }

  // The CPM must answer the FDL status request before the link counts as open.
  open_ = true;
  Answer answer;
  Status status;
  for (uint32_t attempt = 0; attempt < kStatusRequestAttempts; ++attempt) {
    SetRound(attempt, kStatusRequestAttempts);
    status = Exchange(kServiceFdlStatus, {}, answer);
    if (status.ok()) break;
  }
  SetRound(0, 1);
  if (!status.ok()) open_ = false;
  return status;
}

void EthLink::Close() {
  if (!armed_) return;
  Trace("TSynPlcCom::CloseComEth");
  if (socket_ != nullptr) socket_->Close();
  socket_.reset();
  armed_ = false;
  open_ = false;
}

Status EthLink::Failed(StatusKind kind, int error) const {
  Status status{kind, error, {}};
  if (services_.error_text) status.text = services_.error_text(error);
  return status;
}

bool EthLink::StopRequested() const {
  return services_.stop_requested && services_.stop_requested();
}

void EthLink::SetRound(uint32_t round, uint32_t rounds) {
  round_ = round;
  rounds_ = std::max<uint32_t>(rounds, 1);
  round_told_ = false;
  if (round == 0) sent_ = 0;
}

void EthLink::TellRepeat(const Status& failed) {
  if (!services_.repeating) return;
  const uint32_t per = single_attempt_ ? 1 : kAttemptsPerExchange;
  services_.repeating(LinkRepeat{sent_ + 1, rounds_ * per, failed});
}

Status EthLink::AttemptUnlessStopped(uint8_t service, std::span<const uint8_t> request,
                                     Answer& answer) {
  if (StopRequested()) return {StatusKind::kCancelled, 0};
  return ExchangeOnce(service, request, answer);
}

Status EthLink::Exchange(uint8_t service, std::span<const uint8_t> request, Answer& answer) {
  Status status{StatusKind::kNotOpen, 0};
  if (open_) {
    // Outside a caller's rounds each exchange counts its own attempts; the
    // first attempt of a later round repeats the request too.
    if (rounds_ == 1) sent_ = 0;
    if (round_ > 0 && !round_told_) {
      round_told_ = true;
      TellRepeat(last_status_);
    }
    ++sent_;
    status = AttemptUnlessStopped(service, request, answer);
    // A second attempt at once, then two more after a pause each.
    if (!status.ok() && status.kind != StatusKind::kCancelled && !single_attempt_) {
      TellRepeat(status);
      ++sent_;
      status = AttemptUnlessStopped(service, request, answer);
    }
    for (const char* line : kRepeatLines) {
      if (status.ok() || status.kind == StatusKind::kCancelled || single_attempt_) break;
      if (StopRequested()) {
        status = {StatusKind::kCancelled, 0};
        break;
      }
      Trace(line);
      services_.clock->Sleep(kRetryPauseMs);
      TellRepeat(status);
      ++sent_;
      status = AttemptUnlessStopped(service, request, answer);
    }
    if (!status.ok() && status.kind != StatusKind::kCancelled) Trace(kGiveUpLine);
  }
  if (!status.ok()) answer.length = 0;
  last_status_ = status;
  return status;
}

Status EthLink::ExchangeOnce(uint8_t service, std::span<const uint8_t> request, Answer& answer) {
  const size_t count = std::min(request.size(), kDataAreaSize);
  if (count > 0) std::memcpy(tx_ + kHeaderSize + kFrameDataOffset, request.data(), count);
  // A request longer than the data area is passed on so the builder refuses it.
  const auto length = static_cast<uint16_t>(std::min(request.size(), kDataAreaSize + 1));
  const Status sent = Send(service, length);
  if (!sent.ok()) return sent;
  return Receive(answer);
}

void EthLink::Drain() {
  for (int drained = 0; drained < kMaxDrainedDatagrams; ++drained) {
    uint32_t waiting = 0;
    const int error = socket_->PendingBytes(&waiting);
    if (error != 0) {
      TraceF("SendMessEth(1) failed: %d", error);
      return;
    }
    if (waiting == 0) return;
    size_t received = 0;
    if (socket_->Receive(rx_, sizeof rx_, &received) != 0) return;
  }
}

Status EthLink::Send(uint8_t service, uint16_t request_length) {
  if (socket_ == nullptr) return {StatusKind::kNotOpen, 0};
  Drain();

  const auto number = static_cast<uint16_t>(request_number_ + 1u);
  tx_[0] = static_cast<uint8_t>(number & 0xFFu);
  tx_[1] = static_cast<uint8_t>(number >> 8);
  tx_[2] = kEthMarker;
  tx_[3] = 0x00;

  const size_t frame_length = BuildFrame(service, settings_.own_addr, settings_.plc_addr,
                                         request_length, tx_ + kHeaderSize);
  if (frame_length == 0) return {StatusKind::kRefusedService, 0};
  tx_[4] = static_cast<uint8_t>(frame_length >> 8);
  tx_[5] = static_cast<uint8_t>(frame_length & 0xFFu);
  size_t datagram_length = frame_length + kHeaderSize;
  if ((datagram_length & 1u) != 0) {
    tx_[datagram_length] = 0x00;
    ++datagram_length;
  }

  const int error = socket_->Send(tx_, datagram_length);
  if (error != 0) {
    TraceF("SendMessEth(2) failed: %d", error);
    return Failed(StatusKind::kSendFailed, error);
  }
  request_number_ = number;
  ++counters_.requests_sent;
  counters_.bytes_sent += WireLength(static_cast<uint32_t>(datagram_length));
  return kStatusOk;
}

Status EthLink::Receive(Answer& answer) {
  if (settings_.plc_addr == kBroadcastAddr) {
    answer.length = 0;
    return kStatusOk;
  }
  if (socket_ == nullptr) return {StatusKind::kNotOpen, 0};
  const uint8_t number_low = static_cast<uint8_t>(request_number_ & 0xFFu);
  const uint8_t number_high = static_cast<uint8_t>(request_number_ >> 8);

  Clock& clock = *services_.clock;
  const uint32_t start = clock.TickCount();
  for (int datagrams = 0, slices = 0;
       datagrams < kMaxDatagramsPerWait && slices < kMaxSlicesPerWait;) {
    uint32_t waiting = 0;
    int error = socket_->PendingBytes(&waiting);
    if (error != 0) {
      TraceF("RecMessEth(1) failed: %d", error);
      return Failed(StatusKind::kReceiveFailed, error);
    }
    if (waiting > 0) {
      ++datagrams;
      ++counters_.answers_received;
      counters_.bytes_received += WireLength(waiting);
      size_t received = 0;
      error = socket_->Receive(rx_, sizeof rx_, &received);
      if (error != 0) {
        TraceF("RecMessEth(2) failed: %d", error);
        return Failed(StatusKind::kReceiveFailed, error);
      }
      received = std::min(received, sizeof rx_);
      // Only the answer to this request ends the wait. A late or repeated
      // answer to an earlier one, or a datagram too short for the header, is
      // dropped and the wait goes on for the rest of its time, so that late
      // answers cannot use up the attempts of a CPM that answers fine.
      const bool ours = received >= kAnswerHeaderChecked && rx_[0] == number_low &&
                        rx_[1] == number_high && rx_[2] == kEthMarker;
      const size_t frame_bytes = received > kHeaderSize ? received - kHeaderSize : 0;
      uint16_t length = 0;
      if (ours && CheckAnswer(std::span<const uint8_t>(rx_ + kHeaderSize, frame_bytes),
                              settings_.own_addr, settings_.plc_addr, &length)) {
        std::memcpy(answer.data.data(), rx_ + kHeaderSize + kAnswerDataOffset, length);
        answer.length = length;
        return kStatusOk;
      }
      continue;  // another datagram may be waiting already
    }
    const uint32_t elapsed = TicksBetween(start, clock.TickCount());
    if (elapsed >= kAnswerWaitMs) break;
    // Waits for the rest of the slice, returning as soon as a datagram is there.
    const auto left = std::chrono::milliseconds(kAnswerWaitMs - elapsed);
    socket_->WaitReadable(std::min(kPollSliceMs, left));
    ++slices;
  }
  return {StatusKind::kNoAnswer, 0};
}

}  // namespace zentor
