#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentor::sim {

// What a fault does to one request or its answer.
enum class FaultKind {
  kDropRequest,       // the request is lost before the CPM sees it
  kDropAnswer,        // the CPM acts on the request, its answer is lost
  kDuplicateAnswer,   // the answer arrives twice
  kStaleAnswerFirst,  // an answer with the previous request number arrives first
  kCorruptFcs,        // the answer's frame check sequence is off by one
  kSwapAddresses,     // the answer carries DA and SA swapped
  kTruncateAnswer,    // the answer datagram (or frame) is cut to param bytes (0: half)
  kOversizeAnswer,    // the answer datagram is padded to param bytes (0: 1500)
  kOverlongFrame,     // the answer is a long frame with LE 255 (252 data bytes)
  kRestart,           // the CPM restarts on the request and does not answer it
};

inline constexpr int kAnyService = -1;

// Which requests a fault hits: those of one service (or any), from the
// first-th matching request on, count of them (0: all), each with a probability.
struct FaultRule {
  FaultKind kind = FaultKind::kDropRequest;
  int service = kAnyService;  // 0xFF: the FDL status request
  uint32_t first = 1;
  uint32_t count = 0;
  double probability = 1.0;
  uint32_t param = 0;
};

std::string_view FaultKindName(FaultKind kind);

enum class FaultRuleErrorKind {
  kNone,
  kUnknownKind,     // the part before ':' names no fault
  kNotKeyValue,     // a setting without '='
  kUnknownSetting,  // a key no fault has
  kBadValue,        // a value that is no number, or out of its range
};

struct FaultRuleError {
  FaultRuleErrorKind kind = FaultRuleErrorKind::kNone;
  std::string detail;  // the reason, naming the refused word
};

// Reads "KIND[:key=value,...]" with keys service, first, nth (first with
// count 1), count, prob and param; numbers in decimal or 0x hex.
Result<FaultRule, FaultRuleError> ParseFaultRule(std::string_view text);

// One line per fault kind, for help texts.
std::string FaultKindsHelp();

}  // namespace zentor::sim
