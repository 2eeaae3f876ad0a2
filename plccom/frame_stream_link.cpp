#include "plccom/frame_stream_link.h"

#include <algorithm>
#include <cstring>

namespace zentor {
namespace {

constexpr size_t kRequestDataOffset = 8;  // behind SD2 LE LEr SD2 DA SA FC service
constexpr size_t kAnswerDataOffset = 7;   // behind SD2 LE LEr SD2 DA SA FC

}  // namespace

FrameStreamLink::FrameStreamLink(std::unique_ptr<ByteStream> stream, const FrameStreamRules& rules,
                                 uint8_t own_addr, uint8_t plc_addr, Clock* clock,
                                 std::function<void(const LinkRepeat&)> repeating)
    : stream_(std::move(stream)),
      rules_(rules),
      own_addr_(own_addr),
      plc_addr_(plc_addr),
      clock_(clock),
      repeating_(std::move(repeating)) {}

void FrameStreamLink::SetRound(uint32_t round, uint32_t rounds) {
  round_ = round;
  rounds_ = std::max<uint32_t>(rounds, 1);
  round_told_ = false;
}

FrameStreamLink::~FrameStreamLink() { Close(); }

Status FrameStreamLink::Open() {
  armed_ = true;
  open_ = false;
  if (clock_ == nullptr) return {StatusKind::kServiceMissing, 0};
  const Status status = stream_->Open();
  open_ = status.ok();
  return status;
}

void FrameStreamLink::Close() {
  if (!armed_) return;
  stream_->Close();
  armed_ = false;
  open_ = false;
}

Status FrameStreamLink::Exchange(uint8_t service, std::span<const uint8_t> request,
                                 Answer& answer) {
  answer.length = 0;
  if (!open_) return {StatusKind::kNotOpen, 0};
  if (round_ > 0 && !round_told_) {
    round_told_ = true;
    if (repeating_) repeating_(LinkRepeat{round_ + 1, rounds_, last_status_});
  }
  const Status status = ExchangeOnce(service, request, answer);
  last_status_ = status;
  return status;
}

Status FrameStreamLink::ExchangeOnce(uint8_t service, std::span<const uint8_t> request,
                                     Answer& answer) {
  const size_t count = std::min(request.size(), kDataAreaSize);
  if (count > 0) std::memcpy(tx_ + kRequestDataOffset, request.data(), count);
  // A request longer than the data area is passed on so the builder refuses it.
  Status status = Send(service, static_cast<uint16_t>(std::min(request.size(), kDataAreaSize + 1)));
  if (status.ok()) status = Receive(answer);
  if (!status.ok()) {
    answer.length = 0;
    return status;
  }
  const size_t copied =
      std::min<size_t>({answer.length, kDataAreaSize, kReceiveSize - kAnswerDataOffset});
  std::memcpy(answer.data.data(), rx_ + kAnswerDataOffset, copied);
  answer.length = static_cast<uint16_t>(copied);
  return status;
}

void FrameStreamLink::Pause(std::chrono::milliseconds duration) {
  if (duration.count() > 0) clock_->Sleep(duration);
}

Status FrameStreamLink::Send(uint8_t service, uint16_t request_length) {
  if (!stream_->HasDevice()) return {StatusKind::kNotOpen, 0};
  stream_->PrepareSend();
  const size_t length = BuildFrame(service, own_addr_, plc_addr_, request_length, tx_);
  if (length == 0 || length > kTransmitSize) return {StatusKind::kRefusedService, 0};
  const bool written = stream_->Write(std::span<const uint8_t>(tx_, length));
  Pause(rules_.after_send);
  if (!written) return stream_->Failure(StatusKind::kSendFailed);
  ++counters_.requests_sent;
  counters_.bytes_sent += static_cast<uint32_t>(length);
  return kStatusOk;
}

Status FrameStreamLink::Receive(Answer& answer) {
  if (rules_.broadcast_unanswered && plc_addr_ == kBroadcastAddr) {
    answer.length = 0;
    return kStatusOk;
  }
  if (!stream_->HasDevice()) return {StatusKind::kNotOpen, 0};
  Pause(rules_.before_answer);
  std::memset(rx_, 0, sizeof rx_);
  size_t previous = 0;
  size_t fill = 0;
  for (int poll = 0; poll < rules_.polls; ++poll) {
    if (rules_.readable_wait.count() > 0 && !stream_->WaitReadable(rules_.readable_wait)) {
      Pause(rules_.poll_pause);
      continue;
    }
    const size_t waiting = stream_->Waiting();
    if (waiting == 0 || waiting != previous) {
      // Still growing: read only once the count stands still for two polls.
      previous = waiting;
      Pause(rules_.poll_pause);
      continue;
    }
    // Never past the end of the receive area; an answer longer than the
    // longest frame is no answer.
    const size_t wanted = std::min(waiting, sizeof rx_ - fill);
    if (wanted == 0) return {StatusKind::kBadAnswer, 0};
    const std::optional<size_t> got = stream_->Read(std::span<uint8_t>(rx_ + fill, wanted));
    if (!got) {
      previous = waiting;
      Pause(rules_.poll_pause);
      continue;
    }
    if (*got < wanted && rules_.short_read_fails) return stream_->Failure(StatusKind::kReceiveFailed);
    const size_t end = fill + std::min(*got, wanted);
    uint16_t length = 0;
    if (CheckAnswer(std::span<const uint8_t>(rx_, end), own_addr_, plc_addr_, &length)) {
      answer.length = length;
      return kStatusOk;
    }
    if (!rules_.assemble) return {StatusKind::kBadAnswer, 0};
    // The rest of the answer may still be on its way; it goes behind this piece.
    Pause(rules_.more_data_wait);
    if (stream_->Waiting() == 0) return {StatusKind::kBadAnswer, 0};
    fill = end;
    previous = 0;
  }
  return {StatusKind::kNoAnswer, 0};
}

}  // namespace zentor
