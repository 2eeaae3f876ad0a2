#pragma once

// A socket that passes every call to another one, except that Send throws
// while armed, as a failing platform layer might: shows that a run ends with
// its reason and an exit code when the layer below it raises.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "plccom/datagram_socket.h"

namespace zentor::testing {

class ThrowingSocket final : public DatagramSocket {
 public:
  ThrowingSocket(std::unique_ptr<DatagramSocket> inner, const bool& armed)
      : inner_(std::move(inner)), armed_(armed) {}
  int Open() override { return inner_->Open(); }
  int SetNonBlocking() override { return inner_->SetNonBlocking(); }
  int Connect(const char* ipv4_text, uint16_t port) override {
    return inner_->Connect(ipv4_text, port);
  }
  int PendingBytes(uint32_t* count) override { return inner_->PendingBytes(count); }
  int Send(const uint8_t* data, size_t length) override {
    if (armed_) throw std::runtime_error("send failed");
    return inner_->Send(data, length);
  }
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override {
    return inner_->Receive(buffer, capacity, received);
  }
  void WaitReadable(std::chrono::milliseconds timeout) override { inner_->WaitReadable(timeout); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<DatagramSocket> inner_;
  const bool& armed_;
};

}  // namespace zentor::testing
