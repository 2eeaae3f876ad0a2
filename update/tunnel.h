#pragma once

// Passing module loader messages through the CPM tunnel service: one exchange
// that returns the module's answer, one that demands the 0xE5 acknowledgement,
// and the two-step reading of the module's identification record. Each
// reports the link's status of the exchange, so a caller can tell a lost link
// from a module that answered something else.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "plccom/cpm_client.h"
#include "plccom/link.h"

namespace zentor {

inline constexpr size_t kModuleIdentSize = 46;
// Answer bytes 2..47 hold the identification record.
inline constexpr size_t kIdentAnswerOffset = 2;
inline constexpr size_t kIdentAnswerMinSize = kIdentAnswerOffset + kModuleIdentSize;
inline constexpr uint8_t kModuleAck = 0xE5;
inline constexpr std::chrono::milliseconds kTunnelPauseMs{50};
inline constexpr std::chrono::milliseconds kIdentStepPauseMs{5};

using ModuleIdent = std::array<uint8_t, kModuleIdentSize>;

// Waits 50 ms and sends one module message through the tunnel. When the
// exchange succeeded, answer holds the module's answer bytes (possibly none);
// when it failed, answer is empty and the link's status says why. An empty
// message sends nothing, returns kInvalidRequest at once and leaves answer
// alone. An exception from the exchange is traced and gives kSendFailed.
Status SendThroughTunnel(CpmClient& plc, Clock& clock, std::span<const uint8_t> message,
                         std::vector<uint8_t>& answer);

// What came back for a message that must be acknowledged.
struct AckReply {
  Status status;             // of the exchange; kInvalidRequest for an empty message
  size_t answer_length = 0;  // answer bytes of a successful exchange
  uint8_t first_byte = 0;    // the answer's first byte, when it has one

  // The exchange succeeded and the answer is the single byte 0xE5.
  bool acknowledged() const {
    return status.ok() && answer_length == 1 && first_byte == kModuleAck;
  }
};

// Waits 50 ms and sends one module message that the module must answer with
// the single byte 0xE5. Traces what was sent and received when it did not.
// An exception from the exchange reaches the caller.
AckReply SendExpectingAck(CpmClient& plc, Clock& clock, std::span<const uint8_t> message);

// Sends the identification prepare and read messages for the module at
// rack/position (the read repeated once, 5 ms later, when no answer came) and
// copies the 46-byte record into ident. On failure ident is untouched and the
// status says why: the failed exchange's status, kInvalidRequest for a slot
// without an address byte, kBadAnswer for an answer too short to hold the
// record (answer_length, when given, receives its length).
Status ReadModuleIdent(CpmClient& plc, Clock& clock, uint8_t rack, uint8_t position,
                       ModuleIdent& ident, size_t* answer_length = nullptr);

// The module's identification text as it is shown and logged: the record's
// text (from byte 4 for layout 0x01, byte 6 for layout 0x10) up to its first
// zero, followed by one blank; "error ident" for any other layout.
std::string ModuleIdentText(const ModuleIdent& ident);

// The text of a record without readable text.
inline constexpr char kUnreadableIdentText[] = "error ident";

}  // namespace zentor
