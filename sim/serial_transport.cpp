#include "sim/serial_transport.h"

#include <algorithm>
#include <utility>

#include "sim/cpm_simulator.h"

namespace zentor::sim {
namespace {

constexpr uint8_t kLongStart = 0x68;
constexpr size_t kShortFrameSize = 6;
constexpr size_t kLongHeaderSize = 4;

}  // namespace

std::vector<std::vector<uint8_t>> FrameAssembler::Feed(std::span<const uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::vector<std::vector<uint8_t>> frames;
  size_t start = 0;
  while (start < pending_.size()) {
    const std::span<const uint8_t> rest(pending_.data() + start, pending_.size() - start);
    if (rest[0] == kLongStart && rest.size() >= kLongHeaderSize &&
        (rest[3] != kLongStart || rest[1] != rest[2])) {
      // Not a frame start after all: waiting for LE bytes would swallow the
      // frames behind it.
      ++start;
      continue;
    }
    const FrameScan scan = ScanRequestFrame(rest);
    if (scan.kind == FrameScan::kIncomplete) break;
    if (scan.kind == FrameScan::kFrame)
      frames.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(scan.length));
    start += std::max<size_t>(scan.length, 1);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  return frames;
}

std::vector<AnswerPiece> ShapeAnswer(std::vector<uint8_t> answer, const SerialFaults& faults) {
  std::vector<AnswerPiece> pieces;
  if (answer.empty()) return pieces;
  if (faults.bad_check) {
    // Inverting the checksum byte of a frame (or the lone acknowledgement
    // byte) leaves something no checker accepts.
    const size_t at = answer.size() >= kShortFrameSize ? answer.size() - 2 : 0;
    answer[at] = static_cast<uint8_t>(~answer[at]);
  }
  std::vector<std::vector<uint8_t>> parts;
  if (faults.split && answer.size() >= 2) {
    size_t first = faults.split_first_bytes == 0 ? answer.size() / 2 : faults.split_first_bytes;
    if (first >= answer.size()) first = answer.size() - 1;
    parts.emplace_back(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(first));
    parts.emplace_back(answer.begin() + static_cast<std::ptrdiff_t>(first), answer.end());
  } else {
    parts.push_back(std::move(answer));
  }
  for (size_t p = 0; p < parts.size(); ++p) {
    const std::chrono::milliseconds gap =
        p + 1 < parts.size() ? faults.split_pause : std::chrono::milliseconds(0);
    if (faults.slow) {
      for (size_t i = 0; i < parts[p].size(); ++i) {
        const bool last = i + 1 == parts[p].size();
        pieces.push_back({{parts[p][i]}, last ? std::max(gap, faults.slow_gap) : faults.slow_gap});
      }
    } else {
      pieces.push_back({std::move(parts[p]), gap});
    }
  }
  pieces.back().pause_after = std::chrono::milliseconds(0);
  return pieces;
}

SerialTransport::SerialTransport(BareFrameHandler handler) : handler_(std::move(handler)) {}

void SerialTransport::SetFaults(const SerialFaults& faults) {
  std::lock_guard<std::mutex> lock(faults_mutex_);
  faults_ = faults;
}

}  // namespace zentor::sim
