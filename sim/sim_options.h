#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/cpm_simulator.h"
#include "sim/serial_transport.h"
#include "sim/sim_module.h"

namespace zentor::sim {

inline constexpr uint16_t kSimDefaultPort = 61682;
// More CPMs than any test or benchmark needs, few enough to stay cheap.
inline constexpr uint32_t kMaxSimCpms = 256;

// Compare a module's memory with an image file when its closing write arrives.
struct ExpectImage {
  uint8_t rack = 0;
  uint8_t position = 0;
  std::string path;
  uint32_t offset = 0;  // image bytes before it are not compared
};

// Write a module's 64 KiB memory to a file on closing write and on exit.
struct DumpMemory {
  uint8_t rack = 0;
  uint8_t position = 0;
  std::string path;
};

// Where a simulated CPM listens.
enum class SimTransport { kUdp, kSerial };

// One simulated CPM: where it listens, what it answers, the modules behind it.
struct CpmOptions {
  SimTransport transport = SimTransport::kUdp;
  std::string address = "127.0.0.1";
  uint16_t port = kSimDefaultPort;
  CpmConfig cpm;
  std::vector<SimModuleConfig> modules;
  std::vector<ExpectImage> expects;
  std::vector<DumpMemory> dumps;
  // How answers are delivered with --serial.
  SerialFaults serial;
};

struct SimOptions {
  // One or more after a successful parse, in the order of their ready lines.
  std::vector<CpmOptions> cpms;
  bool verbose = false;
  // One line per request of every CPM, written as it arrives (empty: none).
  std::string record_path;
};

enum class ParseOutcome { kRun, kHelp, kVersion, kError };

// How the command line was read, and for kError why it was refused.
struct SimParseResult {
  ParseOutcome outcome = ParseOutcome::kRun;
  std::string detail;
};

// Reads the command line (argv[0] is the program) into options.
SimParseResult ParseSimOptions(int argc, const char* const* argv, SimOptions* options);

std::string SimHelpText();

}  // namespace zentor::sim
