#pragma once

// Passing module loader messages through the CPM tunnel service: one exchange
// that returns the module's answer, one that demands the 0xE5 acknowledgement,
// and the two-step reading of the module's identification record.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "plccom/cpm_client.h"

namespace zentor {

inline constexpr size_t kModuleIdentSize = 46;
// Answer bytes 2..47 hold the identification record.
inline constexpr size_t kIdentAnswerOffset = 2;
inline constexpr size_t kIdentAnswerMinSize = kIdentAnswerOffset + kModuleIdentSize;
inline constexpr uint8_t kModuleAck = 0xE5;
inline constexpr std::chrono::milliseconds kTunnelPauseMs{50};
inline constexpr std::chrono::milliseconds kIdentStepPauseMs{5};

using ModuleIdent = std::array<uint8_t, kModuleIdentSize>;

// Waits 50 ms and sends one module message through the tunnel. True when the
// exchange succeeded; answer then holds the module's answer bytes (possibly
// none). An empty message sends nothing, returns false at once and leaves
// answer alone. An exception from the exchange is traced and gives false.
bool PosliTunelem(CpmClient& plc, Clock& clock, std::span<const uint8_t> message,
                  std::vector<uint8_t>& answer);

// Waits 50 ms and sends one module message; true only when the exchange
// succeeded and the answer is the single byte 0xE5. Traces what was sent and
// received when it is not. An exception from the exchange reaches the caller.
bool PosliTunelemE5(CpmClient& plc, Clock& clock, std::span<const uint8_t> message);

// Sends the identification prepare and read messages for the module at
// rack/position (the read repeated once, 5 ms later, when no answer came) and
// copies the 46-byte record into ident. False when either exchange fails or
// the answer is too short to hold the record; ident is then untouched.
bool ReadModuleIdent(CpmClient& plc, Clock& clock, uint8_t rack, uint8_t position,
                     ModuleIdent& ident);

// The module's identification text as it is shown and logged: the record's
// text (from byte 4 for layout 0x01, byte 6 for layout 0x10) up to its first
// zero, followed by one blank; "error ident" for any other layout.
std::string ModuleIdentText(const ModuleIdent& ident);

}  // namespace zentor
