#include "platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace zentor {
namespace {

// A handler may only touch lock-free atomics.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void NoteInterrupt(int signal_number) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal_number);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // Calls the signal cuts short are restarted; the next signal of the same
  // kind ends the program as if nothing caught it.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return g_signal.load() != 0; }

int InterruptSignal() { return g_signal.load(); }

}  // namespace zentor
