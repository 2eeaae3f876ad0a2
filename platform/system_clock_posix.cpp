#include "platform/system_clock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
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
  // Waits on a condition that Wake signals; the deadline is the steady
  // clock's, so a wake that stop does not take changes nothing.
  bool SleepUnless(std::chrono::milliseconds duration, const std::function<bool()>& stop) override {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      const uint64_t seen = wakes_;
      // Asked without the lock: stop may take locks of its own.
      lock.unlock();
      if (stop && stop()) return false;
      lock.lock();
      if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) return true;
    }
  }
  void Wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++wakes_;
    }
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace zentor
