#include "sim/cpm_faults.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "base/number_text.h"

namespace zentor::sim {

namespace {

struct KindInfo {
  FaultKind kind;
  std::string_view name;
  std::string_view help;
};

constexpr std::array<KindInfo, 10> kKinds{{
    {FaultKind::kDropRequest, "drop-request", "the request is lost before the CPM sees it"},
    {FaultKind::kDropAnswer, "drop-answer", "the CPM acts on the request, the answer is lost"},
    {FaultKind::kDuplicateAnswer, "duplicate", "the answer arrives twice"},
    {FaultKind::kStaleAnswerFirst, "stale-first",
     "an answer with the previous request number arrives before the real one"},
    {FaultKind::kCorruptFcs, "bad-fcs", "the answer's FCS is off by one"},
    {FaultKind::kSwapAddresses, "swap-addr", "the answer carries DA and SA swapped"},
    {FaultKind::kTruncateAnswer, "truncate", "the answer is cut to param bytes (0: half)"},
    {FaultKind::kOversizeAnswer, "oversize",
     "the answer datagram is padded to param bytes (0: 1500)"},
    {FaultKind::kOverlongFrame, "overlong", "the answer is a long frame with LE 255"},
    {FaultKind::kRestart, "restart",
     "the CPM restarts on the request (request numbers and module state lost), no answer"},
}};

bool ReadUnsigned(std::string_view text, uint32_t* value) {
  const std::optional<uint64_t> number = ParseUnsigned(text, UINT32_MAX);
  if (number) *value = static_cast<uint32_t>(*number);
  return number.has_value();
}

bool ParseProbability(std::string_view text, double* value) {
  // from_chars for double: the text must be a plain number 0..1.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && *value >= 0.0 &&
         *value <= 1.0;
}

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info.name;
  }
  return "?";
}

Result<FaultRule, FaultRuleError> ParseFaultRule(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  FaultRule rule;
  bool known = false;
  for (const KindInfo& info : kKinds) {
    if (info.name == name) {
      rule.kind = info.kind;
      known = true;
    }
  }
  if (!known) {
    return FaultRuleError{FaultRuleErrorKind::kUnknownKind,
                          "unknown fault kind '" + std::string(name) + "'"};
  }
  std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return FaultRuleError{FaultRuleErrorKind::kNotKeyValue,
                            "fault setting '" + std::string(item) + "' needs key=value"};
    }
    const std::string_view key = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    uint32_t number = 0;
    bool ok = true;
    if (key == "prob") {
      ok = ParseProbability(value, &rule.probability);
    } else if (!ReadUnsigned(value, &number)) {
      ok = false;
    } else if (key == "service") {
      ok = number <= 0xFF;
      rule.service = static_cast<int>(number);
    } else if (key == "first") {
      ok = number >= 1;
      rule.first = number;
    } else if (key == "nth") {
      ok = number >= 1;
      rule.first = number;
      rule.count = 1;
    } else if (key == "count") {
      rule.count = number;
    } else if (key == "param") {
      rule.param = number;
    } else {
      return FaultRuleError{FaultRuleErrorKind::kUnknownSetting,
                            "unknown fault setting '" + std::string(key) + "'"};
    }
    if (!ok) {
      return FaultRuleError{FaultRuleErrorKind::kBadValue,
                            "bad value in fault setting '" + std::string(item) + "'"};
    }
  }
  return rule;
}

std::string FaultKindsHelp() {
  std::string text;
  for (const KindInfo& info : kKinds) {
    text += "  ";
    text += info.name;
    text.append(info.name.size() < 14 ? 14 - info.name.size() : 1, ' ');
    text += info.help;
    text += '\n';
  }
  return text;
}

}  // namespace zentor::sim
