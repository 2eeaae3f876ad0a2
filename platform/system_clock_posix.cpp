#include "platform/system_clock.h"

#include <thread>

namespace zentor {
namespace {

class SteadyClock final : public Clock {
 public:
  uint32_t TickCount() override {
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
  }
  void Sleep(std::chrono::milliseconds duration) override {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace zentor
