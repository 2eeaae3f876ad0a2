#include "sim/d2xx_double/double_cpm.h"

#include "platform/system_clock.h"
#include "sim/cpm_simulator.h"

namespace zentor::d2xx_double {
namespace {

constexpr uint8_t kModuleRack = 0;
constexpr uint8_t kModulePosition = 1;

// Destination address of a short (0x10 DA ...) or long (0x68 LE LE 0x68 DA ...) frame.
constexpr size_t kShortDestinationOffset = 1;
constexpr size_t kLongDestinationOffset = 4;
constexpr uint8_t kSd1 = 0x10;
constexpr uint8_t kSd2 = 0x68;

std::optional<uint8_t> Destination(std::span<const uint8_t> frame) {
  if (frame.size() > kShortDestinationOffset && frame[0] == kSd1) {
    return frame[kShortDestinationOffset];
  }
  if (frame.size() > kLongDestinationOffset && frame[0] == kSd2) {
    return frame[kLongDestinationOffset];
  }
  return std::nullopt;
}

}  // namespace

DoubleCpm::DoubleCpm(std::optional<uint8_t> station) : station_(station) {
  if (station_) Start(*station_);
}

DoubleCpm::~DoubleCpm() = default;

void DoubleCpm::Start(uint8_t station) {
  sim::CpmConfig config;
  config.station = station;
  cpm_ = std::make_unique<sim::CpmSimulator>(config, SystemClock());
  sim::SimModuleConfig module;
  module.rack = kModuleRack;
  module.position = kModulePosition;
  cpm_->AddModule(module);
}

std::vector<uint8_t> DoubleCpm::Answer(std::span<const uint8_t> frame) {
  if (cpm_ == nullptr) {
    const std::optional<uint8_t> destination = Destination(frame);
    if (!destination) return {};
    Start(*destination);
  }
  std::vector<uint8_t> bytes;
  for (const sim::Packet& packet : cpm_->HandleFrame(frame)) {
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  return bytes;
}

}  // namespace zentor::d2xx_double
