#include <pthread.h>
#include <signal.h>

#include "sim/stop_request.h"

namespace zentor::sim {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// Blocks SIGINT and SIGTERM in every thread started later, so that the
// waiting thread can take them with sigwait.
void PrepareForStopRequest() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopRequest() {
  const sigset_t set = StopSignals();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
}

// A signal needs no answer.
void StopRequestHandled() {}

}  // namespace zentor::sim
