#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zentor::sim {
class CpmSimulator;
}

namespace zentor::d2xx_double {

// The simulated CPM at the far end of one adapter, with one module loader at
// rack 0, position 1. Bare request frames in, the answer bytes out. Without a
// station address it takes the destination of the first request it receives.
class DoubleCpm {
 public:
  explicit DoubleCpm(std::optional<uint8_t> station);
  ~DoubleCpm();
  DoubleCpm(const DoubleCpm&) = delete;
  DoubleCpm& operator=(const DoubleCpm&) = delete;

  // Everything the CPM sends back for one request, in order; empty for silence.
  std::vector<uint8_t> Answer(std::span<const uint8_t> frame);

 private:
  void Start(uint8_t station);

  std::optional<uint8_t> station_;
  std::unique_ptr<sim::CpmSimulator> cpm_;
};

}  // namespace zentor::d2xx_double
