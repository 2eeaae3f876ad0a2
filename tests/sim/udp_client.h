#pragma once

// A plain POSIX UDP client on loopback, talking to a simulator's port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace zentor::sim::testing {

class UdpClient {
 public:
  explicit UdpClient(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ~UdpClient() { close(fd_); }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  void Send(const std::vector<uint8_t>& datagram) {
    send(fd_, datagram.data(), datagram.size(), 0);
  }
  // One datagram, or nothing after the time-out.
  std::vector<uint8_t> Receive(int timeout_ms = 5000) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) != 1) return {};
    std::vector<uint8_t> buffer(2048);
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buffer;
  }
  // Sends the datagram and returns the answer (nothing after the time-out).
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& datagram) {
    Send(datagram);
    return Receive();
  }

 private:
  int fd_;
};

}  // namespace zentor::sim::testing
