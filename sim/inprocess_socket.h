#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "plccom/datagram_socket.h"
#include "sim/cpm_simulator.h"

namespace zentor::sim {

// Error numbers the socket reports on demand, one per call (0: the call works).
struct SocketFaults {
  int open_error = 0;
  int non_blocking_error = 0;
  int connect_error = 0;
  int send_error = 0;
  int pending_error = 0;
  int receive_error = 0;
};

// A datagram socket without I/O: every Send goes to a CpmSimulator and its
// answers wait in a queue for PendingBytes/Receive. WaitReadable with nothing
// due moves the injected clock on by sleeping on it, so with a FakeClock a
// whole exchange with time-outs runs in no real time.
class InProcessSocket final : public DatagramSocket {
 public:
  // answer_delay: how long after the request an answer becomes readable.
  InProcessSocket(CpmSimulator& simulator, Clock& clock,
                  std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0));

  int Open() override;
  int SetNonBlocking() override;
  int Connect(const CpmAddress& cpm) override;
  int PendingBytes(uint32_t* count) override;
  int Send(const uint8_t* data, size_t length) override;
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override;
  void WaitReadable(std::chrono::milliseconds timeout) override;
  void Close() override;

  SocketFaults faults;
  // Puts a datagram in the receive queue as if it had arrived now.
  void Inject(std::vector<uint8_t> datagram);
  const std::string& connected_address() const { return address_; }
  uint16_t connected_port() const { return port_; }
  bool is_open() const { return open_; }
  size_t queued() const { return queue_.size(); }

 private:
  struct Queued {
    uint32_t due_tick;
    std::vector<uint8_t> bytes;
  };
  bool FrontDue();

  CpmSimulator& simulator_;
  Clock& clock_;
  std::chrono::milliseconds answer_delay_;
  std::deque<Queued> queue_;
  std::string address_;
  uint16_t port_ = 0;
  bool open_ = false;
  bool connected_ = false;
};

// A make_socket function for LinkServices: each call gives a new InProcessSocket
// bound to the simulator and clock (both must outlive the sockets).
std::function<std::unique_ptr<DatagramSocket>()> InProcessSocketFactory(
    CpmSimulator& simulator, Clock& clock,
    std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0));

}  // namespace zentor::sim
