#include <windows.h>

#include "sim/stop_request.h"

namespace zentor::sim {
namespace {

// Windows gives a closing console's handler about 5 s before it ends the
// process; the stop (dumps, record) gets most of that.
constexpr DWORD kCloseWaitMs = 4500;

// Set by the console handler; waited for by the main thread.
HANDLE g_stop_requested = nullptr;
// Set by the main thread once the stop is done.
HANDLE g_stop_handled = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(g_stop_requested);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this handler returns: let the stop finish first.
      SetEvent(g_stop_requested);
      WaitForSingleObject(g_stop_handled, kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void PrepareForStopRequest() {
  g_stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_stop_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForStopRequest() { WaitForSingleObject(g_stop_requested, INFINITE); }

void StopRequestHandled() { SetEvent(g_stop_handled); }

}  // namespace zentor::sim
