#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "plccom/ipv4_address.h"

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
  // Connects to the CPM's address and port. The value names one host (it was
  // read where the user gave it), so the socket takes it as it is.
  virtual int Connect(const CpmAddress& cpm) = 0;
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
