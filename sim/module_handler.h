#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zentor::sim {

// One I/O module behind the simulated CPM: it takes the module messages that
// arrive through the CPM tunnel and gives back the bytes the module answers.
class ModuleHandler {
 public:
  virtual ~ModuleHandler() = default;
  // Answers one module message (it begins with 0xF2 and this module's address
  // byte). An empty answer means the module said nothing.
  virtual std::vector<uint8_t> HandleMessage(std::span<const uint8_t> message, uint32_t tick) = 0;
  // The CPM restarted: the module forgets what it held in volatile state.
  virtual void Restart() {}
};

}  // namespace zentor::sim
