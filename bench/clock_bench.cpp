// How long the system clock's waits really last: the 5, 10, 50 and 60 ms
// waits of a flash run, each repeated, timed on std::chrono::steady_clock.
// Beside them the same waits through std::this_thread::sleep_for, which on
// Windows is rounded up to the system tick (15.6 ms by default), and on
// Windows the clock's way for systems without high-resolution timers. A flash
// of the largest image leaves about 1 ms per wait for everything beyond the
// prescribed waits, so the target is a mean overshoot of at most 1 ms for the
// system clock.
//
// Wine's timers follow Linux's, which are finer than Windows' tick: under
// Wine every row looks alike; on Windows the sleep_for row shows the rounding.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/system_clock.h"

#ifdef _WIN32
#include "platform/system_clock_windows.h"
#endif

namespace {

using Wait = std::function<void(std::chrono::milliseconds)>;

constexpr int kWaitsMs[] = {5, 10, 50, 60};
constexpr int kRepeats = 20;
constexpr double kMaxMeanOvershootMs = 1.0;

struct Figures {
  double mean_ms = 0;
  double max_ms = 0;
};

Figures Measure(int wait_ms, const Wait& wait) {
  Figures figures;
  double total = 0;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    wait(std::chrono::milliseconds(wait_ms));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    total += took.count();
    figures.max_ms = std::max(figures.max_ms, took.count());
  }
  figures.mean_ms = total / kRepeats;
  return figures;
}

struct Method {
  const char* name;
  Wait wait;
  bool has_target;
};

}  // namespace

int main() {
  zentor::Clock& system_clock = zentor::SystemClock();
  std::vector<Method> methods = {
      {"system clock", [&](std::chrono::milliseconds d) { system_clock.Sleep(d); }, true},
      {"sleep_for", [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, false},
  };
#ifdef _WIN32
  zentor::WindowsClock raised(zentor::WindowsClock::WaitMethod::kRaisedResolutionSleep);
  methods.push_back(
      {"raised-resolution sleep", [&](std::chrono::milliseconds d) { raised.Sleep(d); }, false});
#endif

  bool all_ok = true;
  std::printf("%-24s %5s %9s %9s\n", "method", "wait", "mean", "max");
  for (const Method& method : methods) {
    for (const int wait_ms : kWaitsMs) {
      const Figures figures = Measure(wait_ms, method.wait);
      const bool ok = figures.mean_ms - wait_ms <= kMaxMeanOvershootMs;
      if (method.has_target) all_ok = all_ok && ok;
      std::printf("%-24s %5d %9.2f %9.2f %s\n", method.name, wait_ms, figures.mean_ms,
                  figures.max_ms, method.has_target ? (ok ? "ok" : "MISSED") : "");
    }
  }
  std::printf("(ms; %d waits each; target for the system clock: mean overshoot <= %.1f ms)\n",
              kRepeats, kMaxMeanOvershootMs);
  return all_ok ? 0 : 1;
}
