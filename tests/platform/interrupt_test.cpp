// SIGINT and SIGTERM as a request to stop.

#include "platform/interrupt_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zentor {
namespace {

// The first SIGINT or SIGTERM is counted, not fatal; the second has the
// default effect, so a program that does not stop can still be ended.
TEST(InterruptTest, FirstSignalIsNotedTheSecondEnds) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const pid_t child = ::fork();
    if (child == 0) {
      CatchFirstInterrupt();
      if (InterruptSignalCount() != 0) ::_exit(2);
      ::raise(signal_number);
      if (InterruptSignalCount() != 1) ::_exit(3);
      ::raise(signal_number);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
  }
}

}  // namespace
}  // namespace zentor
