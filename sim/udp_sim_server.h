#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/cpm_simulator.h"
#include "sim/sim_start.h"

namespace zentor::sim {

// Runs a CpmSimulator on a UDP socket bound to one IPv4 address and port, on
// a thread of its own. Each datagram is answered to its sender.
class UdpSimServer {
 public:
  explicit UdpSimServer(std::unique_ptr<CpmSimulator> simulator);
  ~UdpSimServer();
  UdpSimServer(const UdpSimServer&) = delete;
  UdpSimServer& operator=(const UdpSimServer&) = delete;

  // Binds (port 0: an ephemeral port) and starts serving; the error when the
  // address is no IPv4 address or it cannot be bound.
  SimStartError Start(const std::string& address, uint16_t port);
  // The two halves of Start, for a caller that needs the bound port before
  // the first datagram is served.
  SimStartError Bind(const std::string& address, uint16_t port);
  void Serve();
  // Stops the thread and closes the socket; safe to call twice.
  void Stop();
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }

  // Runs f with the simulator while the server thread is held off.
  template <typename F>
  auto WithSimulator(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(*simulator_);
  }
  // Datagrams received and answered so far (for tests that wait for traffic).
  uint64_t datagrams_received() const;

  // Called (under the server's lock) with every datagram and its answers.
  std::function<void(std::span<const uint8_t>, const std::vector<Packet>&)> on_exchange;

 private:
  // The serving thread: waits for datagrams or the stop request (per system).
  void Run();
  // Answers one datagram under the lock; the answers go back to its sender.
  std::vector<Packet> Handle(std::span<const uint8_t> datagram);

  // The bound socket and what wakes the serving thread to stop, in the
  // system's own terms; none before Bind and after Stop.
  struct Endpoint;

  std::unique_ptr<CpmSimulator> simulator_;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::unique_ptr<Endpoint> endpoint_;
  uint16_t port_ = 0;
  std::string address_;
  uint64_t received_ = 0;
};

}  // namespace zentor::sim
