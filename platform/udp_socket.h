#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "plccom/datagram_socket.h"

namespace zentor {

// The Ethernet link's datagram socket over POSIX UDP sockets.
class PosixDatagramSocket final : public DatagramSocket {
 public:
  PosixDatagramSocket() = default;
  ~PosixDatagramSocket() override;
  PosixDatagramSocket(const PosixDatagramSocket&) = delete;
  PosixDatagramSocket& operator=(const PosixDatagramSocket&) = delete;

  int Open() override;
  int SetNonBlocking() override;
  int Connect(const char* ipv4_text, uint16_t port) override;
  // Besides FIONREAD's count, drops empty datagrams and reports a pending
  // socket error (e.g. an ICMP port-unreachable) as the error number.
  int PendingBytes(uint32_t* count) override;
  int Send(const uint8_t* data, size_t length) override;
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override;
  void WaitReadable(std::chrono::milliseconds timeout) override;
  void Close() override;

  // Binds to a local IPv4 address and port (0: any free port) before Connect;
  // used by servers and tests. Returns 0 or the error number.
  int Bind(const char* ipv4_text, uint16_t port);
  // The locally bound port, or 0 when unknown.
  uint16_t LocalPort() const;
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zentor
