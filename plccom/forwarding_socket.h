#pragma once

// A socket that passes every call to another one it owns: the base of a
// socket that changes one or two calls (a test's gate in front of each send,
// a socket that throws) and leaves the rest as they are.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "plccom/datagram_socket.h"

namespace zentor {

class ForwardingSocket : public DatagramSocket {
 public:
  explicit ForwardingSocket(std::unique_ptr<DatagramSocket> inner) : inner_(std::move(inner)) {}
  int Open() override { return inner_->Open(); }
  int SetNonBlocking() override { return inner_->SetNonBlocking(); }
  int Connect(const CpmAddress& cpm) override { return inner_->Connect(cpm); }
  int PendingBytes(uint32_t* count) override { return inner_->PendingBytes(count); }
  int Send(const uint8_t* data, size_t length) override { return inner_->Send(data, length); }
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override {
    return inner_->Receive(buffer, capacity, received);
  }
  void WaitReadable(std::chrono::milliseconds timeout) override { inner_->WaitReadable(timeout); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<DatagramSocket> inner_;
};

}  // namespace zentor
