// How long the system clock's waits really last: the 5, 10, 50 and 60 ms
// waits of a flash run, each repeated, timed on std::chrono::steady_clock.
// Beside them the same waits through std::this_thread::sleep_for, which on
// Windows is rounded up to the system tick (15.6 ms by default). A flash of
// the largest image leaves about 1 ms per wait for everything beyond the
// prescribed waits, so the target is a mean overshoot of at most 1 ms.
//
// Wine's timers follow Linux's, which are finer than Windows' tick: under
// Wine both columns look alike; on Windows the second shows the rounding.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/system_clock.h"

namespace {

constexpr int kWaitsMs[] = {5, 10, 50, 60};
constexpr int kRepeats = 20;
constexpr double kMaxMeanOvershootMs = 1.0;

struct Figures {
  double mean_ms = 0;
  double max_ms = 0;
};

template <typename Wait>
Figures Measure(int wait_ms, Wait wait) {
  Figures figures;
  double total = 0;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    wait(std::chrono::milliseconds(wait_ms));
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    total += took;
    figures.max_ms = std::max(figures.max_ms, took);
  }
  figures.mean_ms = total / kRepeats;
  return figures;
}

}  // namespace

int main() {
  zentor::Clock& clock = zentor::SystemClock();
  bool all_ok = true;
  std::printf("wait   system clock: mean    max   target      sleep_for: mean    max\n");
  for (const int wait_ms : kWaitsMs) {
    const Figures system =
        Measure(wait_ms, [&clock](std::chrono::milliseconds d) { clock.Sleep(d); });
    const Figures plain =
        Measure(wait_ms, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    const bool ok = system.mean_ms - wait_ms <= kMaxMeanOvershootMs;
    all_ok = all_ok && ok;
    std::printf("%2d ms  %18.2f %6.2f   %-6s  %15.2f %6.2f\n", wait_ms, system.mean_ms,
                system.max_ms, ok ? "ok" : "MISSED", plain.mean_ms, plain.max_ms);
  }
  std::printf("(%d waits each, ms; target: mean overshoot <= %.1f ms)\n", kRepeats,
              kMaxMeanOvershootMs);
  return all_ok ? 0 : 1;
}
