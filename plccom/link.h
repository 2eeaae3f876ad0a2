#pragma once

// The one interface of the three links to the CPM (Ethernet, serial, USB):
// open, close, one request/answer exchange, the kind and the traffic counters;
// and the status every operation of the communication library reports.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "plccom/frame.h"

namespace zentor {

enum class StatusKind : uint8_t {
  kOk,
  kNotOpen,
  kServiceMissing,
  kInvalidRequest,
  kRefusedService,
  kSocketFailed,
  kConnectFailed,
  kSendFailed,
  kReceiveFailed,
  kNoAnswer,
  kForeignAnswer,
  kBadAnswer,
  kDriverUnusable,
  kDriverFailed,
  kNoDevice,
  kNoDeviceAnswered,
  kCancelled,  // the caller asked to stop before the next attempt
};

// The outcome of a link operation. detail is the system's error number for
// the socket kinds and the driver's status number for the USB kinds (as the
// driver reports them: 18 no usable library, 2 no device, 3 none answered);
// 0 otherwise. text is the system's words for an error number
// ("connection refused"), when the link was given them
// (LinkServices::error_text); empty otherwise.
struct Status {
  Status() = default;
  Status(StatusKind kind_in, int32_t detail_in = 0, std::string text_in = {})
      : kind(kind_in), detail(detail_in), text(std::move(text_in)) {}

  StatusKind kind = StatusKind::kOk;
  int32_t detail = 0;
  std::string text;

  bool ok() const { return kind == StatusKind::kOk; }
  friend bool operator==(const Status&, const Status&) = default;
};

inline const Status kStatusOk{};

// A short English text for the kind, like strerror: "the link is not open".
const char* StatusText(StatusKind kind);
// The kind's text, with the detail in words behind it when there is one: "the
// answer could not be received (connection refused)"; the number only where
// no words are known, "the socket could not be connected (error 111)", and
// for the USB driver's statuses, which have words of their own here: "the
// USB driver reported an error (input or output failed, status 4)".
std::string StatusText(const Status& status);
// The words of the detail alone: "connection refused", "error 111", ""
// without a detail.
std::string StatusDetailText(const Status& status);

// A request about to go out again because the one before it failed: the
// attempt's number (from 2) of the most there will be, counted across the
// rounds a caller sends the same request in (Link::SetRound), and why the
// attempt before it failed (kOk: it came back without the answer asked for).
struct LinkRepeat {
  uint32_t attempt = 0;
  uint32_t attempts = 0;
  Status failed;
};

enum class LinkKind : char { kSerial = 'C', kEthernet = 'E', kUsb = 'U' };

struct TrafficCounters {
  uint32_t requests_sent = 0;
  uint32_t answers_received = 0;
  uint32_t bytes_sent = 0;
  uint32_t bytes_received = 0;
};

// The data of one answer: the bytes behind the frame control of the answer
// frame (none for an acknowledgement or a short frame).
struct Answer {
  std::array<uint8_t, kDataAreaSize> data = {};
  uint16_t length = 0;

  std::span<const uint8_t> bytes() const { return {data.data(), length}; }
};

class Link {
 public:
  virtual ~Link() = default;

  // Opens the transport and, where the link does so, checks that the CPM
  // answers. After a failed open, Close releases what the attempt left.
  virtual Status Open() = 0;
  // Releases the transport; an exchange afterwards reports kNotOpen. The
  // destructor closes a link that was opened and not closed.
  virtual void Close() = 0;
  // One request (service code and at most kDataAreaSize data bytes) and its
  // answer, with the link's own repeats. On failure answer.length is 0.
  virtual Status Exchange(uint8_t service, std::span<const uint8_t> request, Answer& answer) = 0;
  // While on, each exchange is one attempt: one request and one answer wait,
  // without the link's repeats and the pauses before them (a scan's read of
  // a slot that a CPM may leave unanswered). Links that never repeat a
  // request have nothing to change.
  virtual void SetSingleAttempt(bool on) { (void)on; }
  // The next exchanges are round `round` (from 0) of `rounds` in which the
  // caller sends the same request again after a failure: a link that tells
  // its repeats (LinkServices::repeating) numbers its attempts across all
  // rounds and tells the first attempt of a later round as a repeat too.
  // SetRound(0, 1) ends the rounds.
  virtual void SetRound(uint32_t round, uint32_t rounds) {
    (void)round;
    (void)rounds;
  }
  virtual LinkKind Kind() const = 0;
  virtual const TrafficCounters& Counters() const = 0;
};

}  // namespace zentor
