// zentor-sim: simulated CPMs with modules behind them, on UDP or pseudo-terminals.

#include <cstdio>
#include <string>
#include <utility>

#include "platform/open_file_limit.h"
#include "platform/program_path.h"
#include "platform/standard_streams.h"
#include "platform/system_clock.h"
#include "base/version_info.h"
#include "sim/sim_host.h"
#include "sim/sim_options.h"
#include "sim/stop_request.h"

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

int Main(int argc, char** argv) {
  SimOptions options;
  const SimParseResult parsed = ParseSimOptions(argc, argv, &options);
  switch (parsed.outcome) {
    case ParseOutcome::kHelp:
      std::fputs(SimHelpText().c_str(), stdout);
      return 0;
    case ParseOutcome::kVersion:
      Say(VersionLine("zentor-sim", ProgramPath().string()));
      return 0;
    case ParseOutcome::kError:
      std::fprintf(stderr, "zentor-sim: %s\nTry 'zentor-sim --help'.\n", parsed.detail.c_str());
      return kExitUsage;
    case ParseOutcome::kRun:
      break;
  }
  PrepareForStopRequest();
  SimHost host(std::move(options), SystemClock(), Say, Note);
  if (const SimStartError started = host.Start(); !started.ok()) {
    Note("zentor-sim: " + started.detail);
    return kExitFailure;
  }
  // Every CPM listens before the first ready line: a reader that has them
  // all may use any of them.
  for (const std::string& line : host.ReadyLines()) Say(line);
  WaitForStopRequest();
  const bool stopped = host.Stop();
  StopRequestHandled();
  return stopped ? 0 : kExitFailure;
}

}  // namespace
}  // namespace zentor::sim

int main(int argc, char** argv) {
  // Before any file or socket is opened: a closed standard stream never
  // lends its number to one, and a reader that went away never ends the
  // simulator.
  zentor::PrepareStandardStreams();
  // Each CPM served holds a socket and a wake-up pipe: many CPMs need more
  // than a system's usual soft limit.
  zentor::SystemOpenFileLimit().RaiseToMost();
  return zentor::sim::Main(argc, argv);
}
