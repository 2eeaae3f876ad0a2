#pragma once

// A plain UDP socket on 127.0.0.1 for tests, the same on POSIX and Windows:
// bound to a free port, with a bounded wait, receive from any sender and a
// send back to it. Independent of the product's socket adapters, so a test of
// those talks to something else.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <span>
#include <vector>

namespace zentor::testing {

class UdpPeer {
 public:
  // A peer bound to 127.0.0.1 and a free port; port() is 0 when that failed.
  UdpPeer() {
#ifdef _WIN32
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (!Valid()) return;
    sockaddr_in address = Loopback(0);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    AddressLength length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~UdpPeer() {
#ifdef _WIN32
    if (Valid()) ::closesocket(socket_);
    if (started_) WSACleanup();
#else
    if (Valid()) ::close(socket_);
#endif
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }

  // Sends every later datagram of Send to 127.0.0.1:port.
  void Connect(uint16_t port) {
    const sockaddr_in address = Loopback(port);
    ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  void Send(std::span<const uint8_t> datagram) {
    ::send(socket_, reinterpret_cast<const char*>(datagram.data()),
           static_cast<int>(datagram.size()), 0);
  }

  // True once a datagram is waiting, false after the timeout.
  bool WaitReadable(int timeout_ms) {
#ifdef _WIN32
    WSAPOLLFD entry{socket_, POLLRDNORM, 0};
    return ::WSAPoll(&entry, 1, timeout_ms) == 1;
#else
    pollfd entry{socket_, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1;
#endif
  }

  // One datagram and its sender, or false after the timeout.
  bool ReceiveFrom(std::vector<uint8_t>& datagram, sockaddr_in& from, int timeout_ms) {
    datagram.clear();
    if (!WaitReadable(timeout_ms)) return false;
    std::vector<uint8_t> buffer(kLargestDatagram);
    AddressLength length = sizeof from;
    const auto got =
        ::recvfrom(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                   0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return false;
    buffer.resize(static_cast<size_t>(got));
    datagram = std::move(buffer);
    return true;
  }
  void SendTo(const sockaddr_in& to, std::span<const uint8_t> datagram) {
    ::sendto(socket_, reinterpret_cast<const char*>(datagram.data()),
             static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }

 private:
#ifdef _WIN32
  using Handle = SOCKET;
  using AddressLength = int;
  bool Valid() const { return socket_ != INVALID_SOCKET; }
#else
  using Handle = int;
  using AddressLength = socklen_t;
  bool Valid() const { return socket_ >= 0; }
#endif
  static constexpr size_t kLargestDatagram = 65536;

  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

#ifdef _WIN32
  bool started_ = false;
#endif
  Handle socket_;
  uint16_t port_ = 0;
};

}  // namespace zentor::testing
