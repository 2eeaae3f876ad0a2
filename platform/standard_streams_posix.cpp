#include <signal.h>

#include "platform/standard_streams.h"

namespace zentor {

void PrepareStandardStreams() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace zentor
