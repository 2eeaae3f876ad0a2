#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "plccom/datagram_socket.h"

namespace zentor {

// The Ethernet link's datagram socket over Windows Sockets. Each Open starts
// Windows Sockets and the matching Close ends that use, so every open and
// close pair balances. Error numbers are those of WSAGetLastError (10035
// WSAEWOULDBLOCK, 10054 WSAECONNRESET, ...).
class WindowsDatagramSocket final : public DatagramSocket {
 public:
  WindowsDatagramSocket() = default;
  ~WindowsDatagramSocket() override;
  WindowsDatagramSocket(const WindowsDatagramSocket&) = delete;
  WindowsDatagramSocket& operator=(const WindowsDatagramSocket&) = delete;

  int Open() override;
  int SetNonBlocking() override;
  // Takes only a dotted IPv4 address ("a.b.c.d"); any other text is refused
  // with WSAEADDRNOTAVAIL instead of becoming the broadcast address.
  int Connect(const char* ipv4_text, uint16_t port) override;
  // The size of the next datagram, even where the system counts every queued
  // one; drops empty datagrams and reports a pending socket error (an ICMP
  // port-unreachable as WSAECONNRESET) as the error number.
  int PendingBytes(uint32_t* count) override;
  int Send(const uint8_t* data, size_t length) override;
  // A datagram longer than the capacity is cut (Windows reports WSAEMSGSIZE
  // where POSIX has MSG_TRUNC): the front is delivered, the rest is dropped.
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override;
  void WaitReadable(std::chrono::milliseconds timeout) override;
  void Close() override;

  // Binds to a local dotted IPv4 address and port (0: any free port) before
  // Connect; used by servers and tests. Returns 0 or the error number.
  int Bind(const char* ipv4_text, uint16_t port);
  // The locally bound port, or 0 when unknown.
  uint16_t LocalPort() const;

 private:
  // Size of the next datagram through a peek into a buffer that holds any
  // datagram; 0 for an empty one, -1 with *error set on failure.
  int64_t PeekNextSize(int* error);
  // A datagram or an error is waiting (a poll that does not wait).
  bool ReadableNow() const;

  // The SOCKET handle; INVALID_SOCKET (all bits set) when closed.
  uintptr_t socket_ = ~uintptr_t{0};
  bool started_ = false;
  bool non_blocking_ = false;
  std::unique_ptr<uint8_t[]> peek_buffer_;
};

}  // namespace zentor
