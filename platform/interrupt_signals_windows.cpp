#include <windows.h>

#include <atomic>

#include "platform/interrupt_signals.h"
#include "platform/system_clock.h"

namespace zentor {
namespace {

// Windows ends a process about 5 s after its console began to close (and at
// logoff or shutdown) once the handler returns or that time is up; the
// handler keeps the process alive for most of it, so the work can reach a
// safe point and the program can write its report and log. When the program
// ends earlier, its own exit ends this wait.
constexpr DWORD kClosingGraceMs = 4500;
// A closing console stops the running work at once, like a second Ctrl+C.
constexpr int kClosingCount = 2;

std::atomic<int> g_interrupts{0};
// Runs on a thread that the system starts for each event, so it may wake
// the clock's waits itself.
BOOL WINAPI CountConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_interrupts.fetch_add(1, std::memory_order_relaxed);
      SystemClock().Wake();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      int count = g_interrupts.load(std::memory_order_relaxed);
      while (count < kClosingCount &&
             !g_interrupts.compare_exchange_weak(count, kClosingCount, std::memory_order_relaxed)) {
      }
      SystemClock().Wake();
      ::Sleep(kClosingGraceMs);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void CountInterruptSignals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  ::SetConsoleCtrlHandler(CountConsoleEvent, TRUE);
}

int InterruptSignalCount() { return g_interrupts.load(std::memory_order_relaxed); }

}  // namespace zentor
