#pragma once

// A clock that never sleeps, for runs on several threads: each thread has a
// time of its own that only its own sleeps move, and every sleep is recorded
// for the thread that asked for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace zentor::testing {

class ThreadClock final : public Clock {
 public:
  uint32_t TickCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticks_[std::this_thread::get_id()];
  }
  void Sleep(std::chrono::milliseconds duration) override {
    std::function<void(std::chrono::milliseconds)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto id = std::this_thread::get_id();
      ticks_[id] += static_cast<uint32_t>(duration.count());
      sleeps_[id].push_back(duration);
      hook = on_sleep;
    }
    if (hook) hook(duration);
  }
  // An interruption may come during a wait (during_sleep); then stop is
  // asked, as the program's clock asks it when woken, and a yes ends the
  // wait there, recorded as cut (0 ms). Otherwise the wait is whole.
  bool SleepUnless(std::chrono::milliseconds duration, const std::function<bool()>& stop) override {
    if (stop && stop()) return false;
    if (during_sleep) during_sleep(duration);
    if (stop && stop()) {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_[std::this_thread::get_id()].push_back(std::chrono::milliseconds(0));
      return false;
    }
    Sleep(duration);
    return true;
  }

  // A wait in slices is one wait here, told once at its end.
  bool SleepReporting(std::chrono::milliseconds duration, const std::function<bool()>& stop,
                      std::chrono::milliseconds /*slice*/,
                      const std::function<void(std::chrono::milliseconds)>& waited) override {
    if (!SleepUnless(duration, stop)) return false;
    if (waited) waited(duration);
    return true;
  }

  // The sleeps of every thread that slept, one list per thread.
  std::vector<std::vector<std::chrono::milliseconds>> SleepsByThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<std::chrono::milliseconds>> all;
    for (const auto& [id, sleeps] : sleeps_) all.push_back(sleeps);
    return all;
  }

  // Called after every sleep, on the sleeping thread; set before the run.
  std::function<void(std::chrono::milliseconds)> on_sleep;
  // Called in every SleepUnless before its wait, on the sleeping thread.
  std::function<void(std::chrono::milliseconds)> during_sleep;

 private:
  mutable std::mutex mutex_;
  std::map<std::thread::id, uint32_t> ticks_;
  std::map<std::thread::id, std::vector<std::chrono::milliseconds>> sleeps_;
};

}  // namespace zentor::testing
