#pragma once

// A plain UDP client on loopback, talking to a simulator's port.

#include <cstdint>
#include <vector>

#include "tests/support/udp_peer.h"

namespace zentor::sim::testing {

class UdpClient {
 public:
  explicit UdpClient(uint16_t port) { peer_.Connect(port); }

  void Send(const std::vector<uint8_t>& datagram) { peer_.Send(datagram); }
  // One datagram, or nothing after the time-out.
  std::vector<uint8_t> Receive(int timeout_ms = 5000) {
    std::vector<uint8_t> datagram;
    sockaddr_in from{};
    peer_.ReceiveFrom(datagram, from, timeout_ms);
    return datagram;
  }
  // Sends the datagram and returns the answer (nothing after the time-out).
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& datagram) {
    Send(datagram);
    return Receive();
  }

 private:
  zentor::testing::UdpPeer peer_;
};

}  // namespace zentor::sim::testing
