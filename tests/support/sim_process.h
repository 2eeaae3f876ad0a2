#pragma once

// zentor-sim as a child process of a test, on 127.0.0.1 with an ephemeral
// port: ready once it printed its ready line (never after a fixed time),
// stopped with SIGTERM.

#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zentor::testing {

class SimulatorProcess {
 public:
  SimulatorProcess(const std::string& program, std::vector<std::string> options)
      : process_(Arguments(program, std::move(options))) {
    const std::string port =
        process_.WaitForLine(std::regex("zentor-sim ready on 127\\.0\\.0\\.1:([0-9]+)$"));
    if (!port.empty()) port_ = std::stoi(port);
  }

  // The port it listens on; 0 when it did not get ready.
  int port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }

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
};

}  // namespace zentor::testing
