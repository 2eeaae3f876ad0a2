#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zentor {

// The few UDP socket calls the Ethernet link needs, behind an interface so a
// test or the in-process simulator can stand in for the operating system.
// Every call returns 0 on success or the system's error number.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Creates an IPv4 datagram socket.
  virtual int Open() = 0;
  virtual int SetNonBlocking() = 0;
  // Connects to a dotted IPv4 address and port. A text that is no address
  // ("a.b.c.d" as inet_pton reads it) must reach no host: both adapters
  // refuse it with their "address not available" error. The POSIX adapter
  // also refuses an address that is not one host's (broadcast, multicast,
  // 0.0.0.0) with EACCES.
  virtual int Connect(const char* ipv4_text, uint16_t port) = 0;
  // Size of the next waiting datagram (0 when none).
  virtual int PendingBytes(uint32_t* count) = 0;
  virtual int Send(const uint8_t* data, size_t length) = 0;
  // Takes one datagram; copies at most capacity bytes and drops the rest.
  virtual int Receive(uint8_t* buffer, size_t capacity, size_t* received) = 0;
  // Returns once a datagram is waiting or the time is up, whichever is first.
  virtual void WaitReadable(std::chrono::milliseconds timeout) = 0;
  virtual void Close() = 0;
};

}  // namespace zentor
