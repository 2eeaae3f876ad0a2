#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "sim/cpm_simulator.h"
#include "sim/serial_transport.h"
#include "sim/sim_options.h"
#include "sim/sim_record.h"
#include "sim/sim_start.h"
#include "sim/udp_sim_server.h"

namespace zentor::sim {

// Takes one whole line (without its line end); may be called from the
// threads that serve the CPMs.
using LineSink = std::function<void(const std::string&)>;

// The CPMs of one zentor-sim process, each on its own UDP port or
// pseudo-terminal and thread, with the --expect reports, the dumps and the
// request record of the options.
class SimHost {
 public:
  // say gets the lines for standard output (the --expect reports), note
  // those for standard error (--verbose, files that cannot be written).
  SimHost(SimOptions options, Clock& clock, LineSink say, LineSink note);
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // Builds every CPM, reads the images of --expect, opens the record file and
  // starts serving every CPM. Nothing serves after a failure, which the
  // error says.
  SimStartError Start();
  // Stops serving and writes the dumps; false when a dump or the record could
  // not be written. Safe to call twice.
  bool Stop();

  size_t cpm_count() const { return cpms_.size(); }
  // "ADDR:PORT", or the terminal path of a serial CPM.
  const std::string& link(size_t index) const { return cpms_[index]->link; }
  uint16_t port(size_t index) const;
  // "zentor-sim ready on ADDR:PORT" or "zentor-sim serial on PATH", one per CPM.
  std::vector<std::string> ReadyLines() const;

  // Runs f with CPM index's simulator while nothing else touches it.
  template <typename F>
  auto WithCpm(size_t index, F&& f) {
    Hosted& cpm = *cpms_[index];
    if (cpm.udp) return cpm.udp->WithSimulator(std::forward<F>(f));
    std::lock_guard<std::mutex> lock(cpm.serial_mutex);
    return f(*cpm.serial_simulator);
  }

 private:
  struct Hosted {
    CpmOptions options;
    size_t number = 0;  // from 1
    std::string link;
    std::unique_ptr<UdpSimServer> udp;
    std::unique_ptr<CpmSimulator> serial_simulator;
    std::unique_ptr<SerialTransport> serial;
    std::mutex serial_mutex;
  };

  Result<std::unique_ptr<CpmSimulator>, SimStartError> Build(Hosted& cpm);
  SimStartError Serve(Hosted& cpm, std::unique_ptr<CpmSimulator> simulator);
  void StopServing();
  void Verbose(const Hosted& cpm, std::span<const uint8_t> request,
               const std::vector<Packet>& answers);
  // "cpm N: " with several CPMs, else nothing.
  std::string Prefix(const Hosted& cpm) const;

  SimOptions options_;
  Clock& clock_;
  LineSink say_;
  LineSink note_;
  RecordFile record_;
  bool record_open_ = false;
  std::atomic<bool> dump_failed_{false};
  bool stopped_ = false;
  std::vector<std::unique_ptr<Hosted>> cpms_;
};

}  // namespace zentor::sim
