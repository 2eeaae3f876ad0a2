#include "platform/interrupt_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/system_clock.h"

namespace zentor {
namespace {

// A lock-free atomic is the one thing a handler may touch besides a
// sig_atomic_t; the program's threads read it.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The handler may not signal a condition, so it writes a byte into this
// pipe, and a thread of its own wakes the clock's waits for it.
int g_wake_pipe[2] = {-1, -1};

extern "C" void CountSignal(int) {
  const int saved_errno = errno;
  g_interrupts.fetch_add(1, std::memory_order_relaxed);
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake that has not been taken.
    [[maybe_unused]] const ssize_t written = ::write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

void WakeClockOnEachSignal() {
  char bytes[16];
  while (true) {
    const ssize_t got = ::read(g_wake_pipe[0], bytes, sizeof bytes);
    if (got > 0) {
      SystemClock().Wake();
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

void CountInterruptSignals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  if (::pipe2(g_wake_pipe, O_CLOEXEC) == 0) {
    ::fcntl(g_wake_pipe[1], F_SETFL, O_NONBLOCK);
    // Lives as long as the process; it only ever waits in read.
    std::thread(WakeClockOnEachSignal).detach();
  } else {
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  // Calls that were waiting go on: the program looks at the count itself.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignalCount() { return g_interrupts.load(std::memory_order_relaxed); }

}  // namespace zentor
