#pragma once

// zentor-sim as a child process of a test, on 127.0.0.1 with an ephemeral
// port for each of its CPMs: ready once it printed their ready lines (never
// after a fixed time), stopped with SIGTERM.

#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zentor::testing {

class SimulatorProcess {
 public:
  // cpm_count: how many CPMs the options make (--cpm blocks, --cpms N).
  SimulatorProcess(const std::string& program, std::vector<std::string> options,
                   size_t cpm_count = 1)
      : process_(Arguments(program, std::move(options))) {
    for (size_t k = 0; k < cpm_count; ++k) {
      const std::string port =
          process_.WaitForLine(std::regex("zentor-sim ready on 127\\.0\\.0\\.1:([0-9]+)$"));
      if (port.empty()) break;
      ports_.push_back(std::stoi(port));
    }
    if (ports_.size() == cpm_count) port_ = ports_.front();
  }

  // The port of its first CPM; 0 when it did not get ready.
  int port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  // The port of every CPM, in their order; fewer than asked for when it did
  // not get ready.
  const std::vector<int>& ports() const { return ports_; }

  // Stops the simulator and returns all it printed on standard output.
  const std::string& Stop() {
    process_.Stop();
    return process_.out();
  }

  ChildProcess& process() { return process_; }

 private:
  static std::vector<std::string> Arguments(const std::string& program,
                                            std::vector<std::string> options) {
    std::vector<std::string> argv{program, "--address", "127.0.0.1", "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  ChildProcess process_;
  int port_ = 0;
  std::vector<int> ports_;
};

}  // namespace zentor::testing
