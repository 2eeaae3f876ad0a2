#pragma once

// One link for bare frames over a byte stream, used by the serial and the USB
// link: a request goes out whole, the answer is collected by polling the
// receive queue and read once its count stands still.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "plccom/byte_stream.h"
#include "plccom/link.h"

namespace zentor {

// The waits and choices that tell the serial and the USB link apart. A zero
// time is no wait at all.
struct FrameStreamRules {
  LinkKind kind;
  std::chrono::milliseconds after_send;     // pause after the request was written
  std::chrono::milliseconds before_answer;  // pause before the answer is polled
  // Each poll first waits this long for bytes (zero: the count is asked at once).
  std::chrono::milliseconds readable_wait;
  std::chrono::milliseconds poll_pause;  // sleep between polls
  int polls;
  // Whether a refused answer followed by more bytes within more_data_wait is
  // completed by the next piece, or ends the exchange at once.
  bool assemble;
  std::chrono::milliseconds more_data_wait;
  bool short_read_fails;        // a read of fewer bytes than waiting ends the exchange
  bool broadcast_unanswered;    // the broadcast station 127 gives no answer to wait for
};

inline constexpr FrameStreamRules kSerialRules{
    LinkKind::kSerial,
    std::chrono::milliseconds(5),
    std::chrono::milliseconds(100),
    std::chrono::milliseconds(100),
    std::chrono::milliseconds(5),
    100,
    true,
    std::chrono::milliseconds(100),
    true,
    false,
};

inline constexpr FrameStreamRules kUsbRules{
    LinkKind::kUsb,
    std::chrono::milliseconds(0),
    std::chrono::milliseconds(0),
    std::chrono::milliseconds(0),
    std::chrono::milliseconds(5),
    100,
    false,
    std::chrono::milliseconds(0),
    false,
    true,
};

class FrameStreamLink final : public Link {
 public:
  // clock may be null; the link then does not open. repeating is told when
  // a caller's later round sends its request again (SetRound).
  FrameStreamLink(std::unique_ptr<ByteStream> stream, const FrameStreamRules& rules,
                  uint8_t own_addr, uint8_t plc_addr, Clock* clock,
                  std::function<void(const LinkRepeat&)> repeating = {});
  ~FrameStreamLink() override;
  FrameStreamLink(const FrameStreamLink&) = delete;
  FrameStreamLink& operator=(const FrameStreamLink&) = delete;

  Status Open() override;
  void Close() override;
  // One request and one answer; no repeats on these links.
  Status Exchange(uint8_t service, std::span<const uint8_t> request, Answer& answer) override;
  // One attempt per exchange: a later round's exchange is attempt round + 1.
  void SetRound(uint32_t round, uint32_t rounds) override;
  LinkKind Kind() const override { return rules_.kind; }
  // Requests and their bytes; answers are not counted on these links.
  const TrafficCounters& Counters() const override { return counters_; }

 private:
  // The longest frame is 260 bytes; the receive area holds a little more.
  static constexpr size_t kTransmitSize = 262;
  static constexpr size_t kReceiveSize = 270;

  Status ExchangeOnce(uint8_t service, std::span<const uint8_t> request, Answer& answer);
  Status Send(uint8_t service, uint16_t request_length);
  Status Receive(Answer& answer);
  void Pause(std::chrono::milliseconds duration);

  std::unique_ptr<ByteStream> stream_;
  FrameStreamRules rules_;
  uint8_t own_addr_;
  uint8_t plc_addr_;
  Clock* clock_;
  std::function<void(const LinkRepeat&)> repeating_;
  uint32_t round_ = 0;
  uint32_t rounds_ = 1;
  bool round_told_ = false;
  Status last_status_;  // of the last exchange
  bool armed_ = false;  // opened (or tried) since the last close
  bool open_ = false;
  TrafficCounters counters_;
  uint8_t tx_[kTransmitSize] = {};
  uint8_t rx_[kReceiveSize] = {};
};

}  // namespace zentor
