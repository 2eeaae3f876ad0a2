#include "update/tunnel.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/trace.h"
#include "plccom/frame.h"
#include "update/module_messages.h"

namespace zentor {
namespace {

// Appends every byte in the given printf form ("0x%02X " or "0x%02X").
void AppendBytes(std::string& line, std::span<const uint8_t> bytes, const char* format) {
  char piece[8];
  for (uint8_t byte : bytes) {
    std::snprintf(piece, sizeof piece, format, static_cast<unsigned>(byte));
    line += piece;
  }
}

const Status kEmptyMessage{StatusKind::kInvalidRequest, 0};
// The identification read, and its one repeat when no answer came.
constexpr uint32_t kIdentReads = 2;

}  // namespace

Status SendThroughTunnel(CpmClient& plc, Clock& clock, std::span<const uint8_t> message,
                         std::vector<uint8_t>& answer) {
  if (message.empty()) return kEmptyMessage;
  clock.Sleep(kTunnelPauseMs);
  try {
    std::vector<uint8_t> received;
    const Status status = plc.ExchangeMessage(kServiceTunnel, message, received);
    // A failed exchange hands back no answer bytes.
    if (!status.ok()) received.clear();
    answer = std::move(received);
    return status;
  } catch (...) {
    Trace("{QXR} [ERR] PosliTunelem ");
    answer.clear();
    return Status{StatusKind::kSendFailed, 0};
  }
}

AckReply SendExpectingAck(CpmClient& plc, Clock& clock, std::span<const uint8_t> message) {
  AckReply reply;
  if (message.empty()) {
    reply.status = kEmptyMessage;
    return reply;
  }
  clock.Sleep(kTunnelPauseMs);
  std::vector<uint8_t> answer;
  reply.status = plc.ExchangeMessage(kServiceTunnel, message, answer);
  if (!reply.status.ok()) answer.clear();
  reply.answer_length = answer.size();
  if (!answer.empty()) reply.first_byte = answer[0];
  if (answer.size() != 1) {
    TraceF("{QXR} PosliTunelemE5 : RecLen ==%zu", answer.size());
    std::string sent = "PosliTunelemE5  : ";
    AppendBytes(sent, message, "0x%02X ");
    Trace(sent);
    if (!answer.empty()) {
      std::string got = "Prijato tunelem : ";
      AppendBytes(got, answer, "0x%02X");
      Trace(got);
    }
  } else if (reply.status.ok() && answer[0] != kModuleAck) {
    TraceF("{QXR} PosliTunelemE5 : RecBuffer[0] != 0xE5 == 0x%X", static_cast<unsigned>(answer[0]));
  }
  return reply;
}

Status ReadModuleIdent(CpmClient& plc, Clock& clock, uint8_t rack, uint8_t position,
                       ModuleIdent& ident, size_t* answer_length) {
  std::vector<uint8_t> answer;
  const std::vector<uint8_t> prepare = BuildIdentPrepare(rack, position);
  // Only the success of the prepare exchange counts; its answer is dropped.
  const Status prepared = SendThroughTunnel(plc, clock, prepare, answer);
  if (!prepared.ok()) return prepared;
  clock.Sleep(kIdentStepPauseMs);

  const std::vector<uint8_t> read = BuildIdentRead(rack, position);
  answer.clear();
  // The link numbers the attempts of both reads as one count of repeats.
  plc.link().SetRound(0, kIdentReads);
  Status status = SendThroughTunnel(plc, clock, read, answer);
  if (answer.empty()) {
    // No answer at all: the read is sent once more and its outcome counts.
    clock.Sleep(kIdentStepPauseMs);
    plc.link().SetRound(1, kIdentReads);
    status = SendThroughTunnel(plc, clock, read, answer);
  }
  plc.link().SetRound(0, 1);
  if (answer_length != nullptr) *answer_length = answer.size();
  if (!status.ok()) return status;
  // An answer too short to hold the whole record is a failed read.
  if (answer.size() < kIdentAnswerMinSize) return Status{StatusKind::kBadAnswer, 0};
  std::copy_n(answer.begin() + kIdentAnswerOffset, kModuleIdentSize, ident.begin());
  return kStatusOk;
}

std::string ModuleIdentText(const ModuleIdent& ident) {
  constexpr uint8_t kLayoutShort = 0x01;
  constexpr uint8_t kLayoutLong = 0x10;
  constexpr size_t kTextStartShort = 4;
  constexpr size_t kTextStartLong = 6;
  size_t start = 0;
  if (ident[0] == kLayoutShort) {
    start = kTextStartShort;
  } else if (ident[0] == kLayoutLong) {
    start = kTextStartLong;
  } else {
    return kUnreadableIdentText;
  }
  const auto begin = ident.begin() + static_cast<std::ptrdiff_t>(start);
  const auto end = std::find(begin, ident.end(), uint8_t{0});
  return std::string(begin, end) + " ";
}

}  // namespace zentor
