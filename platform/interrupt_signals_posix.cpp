#include "platform/interrupt_signals.h"

#include <signal.h>

#include <atomic>

namespace zentor {
namespace {

// A lock-free atomic is the one thing a handler may touch besides a
// sig_atomic_t; the program's threads read it.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void CountSignal(int) { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

void Install(int extra_flags) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  // Calls that were waiting go on: the program looks at the count itself.
  action.sa_flags = SA_RESTART | extra_flags;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void CountInterruptSignals() { Install(0); }

// SA_RESETHAND puts the default action back once the handler has run.
void CatchFirstInterrupt() { Install(SA_RESETHAND); }

int InterruptSignalCount() { return g_interrupts.load(std::memory_order_relaxed); }

}  // namespace zentor
