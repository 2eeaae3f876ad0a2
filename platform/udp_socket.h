#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "plccom/datagram_socket.h"

namespace zentor {

// The Ethernet link's datagram socket over the system's UDP sockets. Error
// numbers are the system's: errno values on POSIX, WSAGetLastError values on
// Windows (10035 WSAEWOULDBLOCK, 10054 WSAECONNRESET, ...).
//
// Connect takes the CPM's address as read once (one host's, see CpmAddress).
// Bind takes only a dotted IPv4 address ("a.b.c.d"); any other text is
// refused (EADDRNOTAVAIL, WSAEADDRNOTAVAIL). PendingBytes gives the size of the next
// datagram, drops empty datagrams and reports a pending socket error (an ICMP
// port-unreachable) as the error number. A datagram longer than Receive's
// capacity is cut: the front is delivered, the rest is dropped.
//
// On Windows each Open starts Windows Sockets and the matching Close ends
// that use, so every open and close pair balances.
class UdpSocket final : public DatagramSocket {
 public:
  UdpSocket();
  ~UdpSocket() override;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int Open() override;
  int SetNonBlocking() override;
  int Connect(const CpmAddress& cpm) override;
  int PendingBytes(uint32_t* count) override;
  int Send(const uint8_t* data, size_t length) override;
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override;
  void WaitReadable(std::chrono::milliseconds timeout) override;
  void Close() override;

  // Binds to a local dotted IPv4 address and port (0: any free port) before
  // Connect; used by servers and tests. Returns 0 or the error number.
  int Bind(const char* ipv4_text, uint16_t port);
  // The locally bound port, or 0 when unknown.
  uint16_t LocalPort() const;

 private:
  // The socket in the system's own terms (udp_socket_posix.cpp,
  // udp_socket_windows.cpp).
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zentor
