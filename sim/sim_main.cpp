// zentor-sim: a simulated CPM with modules behind it, on UDP or a pseudo-terminal.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/system_clock.h"
#include "base/file_io.h"
#include "sim/cpm_simulator.h"
#include "sim/serial_transport.h"
#include "sim/sim_options.h"
#include "sim/udp_sim_server.h"

namespace zentor::sim {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  return ReadWholeFile(path, *bytes) == FileReadError::kNone;
}

bool WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string SlotText(uint8_t rack, uint8_t position) {
  return std::to_string(rack) + ":" + std::to_string(position);
}

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// The image comparison of one --expect, run on the module's closing write.
struct LoadedExpect {
  ExpectImage wanted;
  std::vector<uint8_t> image;
};

void ReportExpect(const LoadedExpect& expect, const SimModule& module) {
  const std::string who = "module " + SlotText(expect.wanted.rack, expect.wanted.position);
  const std::span<const uint8_t> memory = module.memory();
  if (expect.image.size() > memory.size()) {
    Say(who + " does not hold the image (image of " + std::to_string(expect.image.size()) +
        " bytes is larger than the module memory)");
    return;
  }
  for (size_t k = expect.wanted.offset; k < expect.image.size(); ++k) {
    if (memory[k] != expect.image[k]) {
      Say(who + " does not hold the image (first difference at byte " + std::to_string(k) + ")");
      return;
    }
  }
  Say(who + " holds the image (" + std::to_string(expect.image.size()) + " bytes)");
}

void Dump(const DumpMemory& dump, const SimModule& module) {
  if (!WriteFile(dump.path, module.memory())) {
    std::fprintf(stderr, "zentor-sim: cannot write %s\n", dump.path.c_str());
  }
}

// Builds the simulator with its modules and the closing-write reports.
// Returns nothing when an image file cannot be read.
std::unique_ptr<CpmSimulator> BuildSimulator(const SimOptions& options) {
  auto simulator = std::make_unique<CpmSimulator>(options.cpm, SystemClock());
  for (const SimModuleConfig& config : options.modules) simulator->AddModule(config);
  for (const ExpectImage& wanted : options.expects) {
    LoadedExpect expect{wanted, {}};
    if (!ReadFile(wanted.path, &expect.image)) {
      std::fprintf(stderr, "zentor-sim: cannot read image %s\n", wanted.path.c_str());
      return nullptr;
    }
    SimModule* module = simulator->Module(wanted.rack, wanted.position);
    auto previous = module->on_closing_write;
    module->on_closing_write = [previous, expect](const SimModule& m) {
      if (previous) previous(m);
      ReportExpect(expect, m);
    };
  }
  for (const DumpMemory& dump : options.dumps) {
    SimModule* module = simulator->Module(dump.rack, dump.position);
    auto previous = module->on_closing_write;
    module->on_closing_write = [previous, dump](const SimModule& m) {
      if (previous) previous(m);
      Dump(dump, m);
    };
  }
  return simulator;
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

int RunUdp(const SimOptions& options, std::unique_ptr<CpmSimulator> simulator,
           const sigset_t& stop_signals) {
  UdpSimServer server(std::move(simulator));
  if (options.verbose) {
    server.on_exchange = [](std::span<const uint8_t> request, const std::vector<Packet>& answers) {
      std::fprintf(stderr, "<- %s\n", Hex(request).c_str());
      for (const Packet& answer : answers) std::fprintf(stderr, "-> %s\n", Hex(answer).c_str());
      if (answers.empty()) std::fprintf(stderr, "-> (no answer)\n");
    };
  }
  std::string error;
  if (!server.Start(options.address, options.port, &error)) {
    std::fprintf(stderr, "zentor-sim: %s\n", error.c_str());
    return kExitFailure;
  }
  Say("zentor-sim ready on " + server.address() + ":" + std::to_string(server.port()));
  WaitForStopSignal(stop_signals);
  server.Stop();
  server.WithSimulator([&options](CpmSimulator& sim) {
    for (const DumpMemory& dump : options.dumps) Dump(dump, *sim.Module(dump.rack, dump.position));
  });
  return 0;
}

// The CPM on a serial line: bare frames on a pseudo-terminal, served on a
// thread of the transport's own; the simulator is touched only there until it stops.
int RunSerial(const SimOptions& options, std::unique_ptr<CpmSimulator> simulator,
              const sigset_t& stop_signals) {
  CpmSimulator& sim = *simulator;
  const bool verbose = options.verbose;
  SerialTransport transport([&sim, verbose](std::span<const uint8_t> frame) {
    std::vector<Packet> answers = sim.HandleFrame(frame);
    if (verbose) {
      std::fprintf(stderr, "<- %s\n", Hex(frame).c_str());
      for (const Packet& answer : answers) std::fprintf(stderr, "-> %s\n", Hex(answer).c_str());
      if (answers.empty()) std::fprintf(stderr, "-> (no answer)\n");
    }
    return answers;
  });
  transport.SetFaults(options.serial);
  std::string error;
  if (!transport.Open(&error) || !transport.Start()) {
    std::fprintf(stderr, "zentor-sim: %s\n", error.empty() ? "cannot serve" : error.c_str());
    return kExitFailure;
  }
  Say("zentor-sim serial on " + transport.TerminalPath());
  WaitForStopSignal(stop_signals);
  transport.Stop();
  for (const DumpMemory& dump : options.dumps) Dump(dump, *sim.Module(dump.rack, dump.position));
  return 0;
}

int Main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  switch (ParseSimOptions(argc, argv, &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(SimHelpText().c_str(), stdout);
      return 0;
    case ParseOutcome::kError:
      std::fprintf(stderr, "zentor-sim: %s\nTry 'zentor-sim --help'.\n", error.c_str());
      return kExitUsage;
    case ParseOutcome::kRun:
      break;
  }
  const sigset_t stop_signals = BlockStopSignals();
  std::unique_ptr<CpmSimulator> simulator = BuildSimulator(options);
  if (!simulator) return kExitFailure;
  switch (options.transport) {
    case SimTransport::kUdp:
      return RunUdp(options, std::move(simulator), stop_signals);
    case SimTransport::kSerial:
      return RunSerial(options, std::move(simulator), stop_signals);
  }
  return kExitFailure;
}

}  // namespace
}  // namespace zentor::sim

int main(int argc, char** argv) { return zentor::sim::Main(argc, argv); }
