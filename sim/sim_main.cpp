// zentor-sim: simulated CPMs with modules behind them, on UDP or pseudo-terminals.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/program_path.h"
#include "platform/system_clock.h"
#include "shell/version_info.h"
#include "sim/sim_host.h"
#include "sim/sim_options.h"

namespace zentor::sim {
namespace {

constexpr int kExitUsage = 64;
constexpr int kExitFailure = 1;

// One whole line per call, so lines from the threads of several CPMs never mix.
void Say(const std::string& line) {
  const std::string text = line + '\n';
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void Note(const std::string& line) {
  const std::string text = line + '\n';
  std::fputs(text.c_str(), stderr);
}

// Blocks SIGINT and SIGTERM in every thread started later, so that the main
// thread can take them with sigwait.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int WaitForStopSignal(const sigset_t& set) {
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  return signal_number;
}

int Main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  switch (ParseSimOptions(argc, argv, &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(SimHelpText().c_str(), stdout);
      return 0;
    case ParseOutcome::kVersion:
      Say(VersionLine("zentor-sim", ProgramPath().string()));
      return 0;
    case ParseOutcome::kError:
      std::fprintf(stderr, "zentor-sim: %s\nTry 'zentor-sim --help'.\n", error.c_str());
      return kExitUsage;
    case ParseOutcome::kRun:
      break;
  }
  const sigset_t stop_signals = BlockStopSignals();
  SimHost host(std::move(options), SystemClock(), Say, Note);
  if (!host.Start(&error)) {
    Note("zentor-sim: " + error);
    return kExitFailure;
  }
  // Every CPM listens before the first ready line: a reader that has them
  // all may use any of them.
  for (const std::string& line : host.ReadyLines()) Say(line);
  WaitForStopSignal(stop_signals);
  return host.Stop() ? 0 : kExitFailure;
}

}  // namespace
}  // namespace zentor::sim

int main(int argc, char** argv) { return zentor::sim::Main(argc, argv); }
